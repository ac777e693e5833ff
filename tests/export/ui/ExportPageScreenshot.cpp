// Renders the export page on the export fixture into PNGs, for looking at the page under a
// virtual display: export_page_screenshot <folder>
// Writes export-page.png (label maps of the first layer, split preview on), export-tags.png
// (the tags encoding with its combinations and counts) and export-summary.png (the summary
// with the database view filtered to the volumes: total and filtered sections).
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ui/ExportView.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QTemporaryDir>

using namespace Quarvex;
using Export::ExportOptions;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder out(argc, argv, "export_page_screenshot");
    if (!out.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    QTemporaryDir folder;
    auto project = Testing::writeExportFixture(folder.path() + "/project");
    ProjectSortFilter sortFilter(*project);
    Export::ExportView page(*project, sortFilter);
    page.resize(1600, 1000);
    page.show();
    page.logic().edit([](ExportOptions &o) {
        o.outputFolder = QStringLiteral("/data/exports/liver");
        o.splitDatasets = true;
    });
    out.save(&page, "export-page.png", 20);

    page.logic().edit([](ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;
        o.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
        auto &rows = o.labelEncoding.tags.front().encodings;
        rows[0].filter.setBoolFilter(0, TagFilterState::With);
        rows[1].filter.setEnumFilter(1, {1});
    });
    out.save(&page, "export-tags.png", 20);

    sortFilter.setSortFilter({}, [](const DataDescriptor *d) { return d->name() != "xray"; });
    out.save(page.findChild<QWidget *>("ProjectSummary_widget"), "export-summary.png", 20);
    return out.exitCode();
}
