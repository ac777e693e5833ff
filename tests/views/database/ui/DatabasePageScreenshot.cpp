// Renders the database page on the fixture project into PNGs, for looking at the page under a
// virtual display: database_page_screenshot <folder>
// Writes database-grid.png (grid with thumbnails), database-grouped.png (grouped by patient and
// study), database-grouped-scrolled.png (the same further down), database-preview.png (a dataset
// selected, the preview panel filled) and database-large-tiles.png (names under the tiles).
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/LayerSelector.h"
#include "support/FixtureProject.h"
#include "views/database/ui/DatabaseView.h"
#include "views/database/ui/FilterWidgets.h"

#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>

#include <cstdio>

using namespace Quarvex;

namespace {

// Runs the event loop until every dataset's thumbnail is in the loader's cache (or a generous
// bound of event rounds passes, so that a broken loader still ends the program).
void waitForThumbnails(Project &project, ThumbnailLoader &loader)
{
    for (int round = 0; round < 200000; ++round) {
        bool all = true;
        for (const auto &descriptor : project.descriptors())
            all = all
                  && loader.getThumbnail(descriptor->thumbnailPath(), descriptor->identifier(),
                                         false, ThumbnailLoader::LoadLast);
        if (all)
            return;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: database_page_screenshot <folder>\n");
        return 2;
    }
    UI::applyApplicationStyle(app);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir folder;
    Testing::writeFixtureProject(folder.path() + "/project", {});
    std::unique_ptr<Project> project = Testing::openFixtureProject(folder.path() + "/project");
    ProjectSortFilter sortFilter(*project);
    ThumbnailLoader loader(64, false);
    DatabaseView page(*project, sortFilter, loader);
    page.resize(1600, 950);
    page.show();
    waitForThumbnails(*project, loader);
    // Medium tiles: names in the hover box, five columns.
    page.configure([] {
        static Properties settings;
        settings.setParam("thumbnailSize", int32_t(220));
        return &settings;
    }());
    bool ok = Testing::saveScreenshot(&page, out + "/database-grid.png", 20);

    page.findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(2);
    ok = Testing::saveScreenshot(&page, out + "/database-grouped.png", 20) && ok;
    // Further down: the sections that come into view get their tiles and titles.
    QScrollBar *bar
        = page.findChild<DatabaseView::Gallery *>(QStringLiteral("Gallery"))->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    ok = Testing::saveScreenshot(&page, out + "/database-grouped-scrolled.png", 20) && ok;
    bar->setValue(0);

    page.findChild<QComboBox *>("GroupComboBox")->setCurrentIndex(0);
    sortFilter.setSelection({sortFilter.sortedFiltered()[4]});
    ok = Testing::saveScreenshot(&page, out + "/database-preview.png", 20) && ok;

    // Large tiles carry the name under the image.
    page.findChild<QSlider *>("ThumbnailSize")->setValue(60);
    ok = Testing::saveScreenshot(&page, out + "/database-large-tiles.png", 20) && ok;

    // The drop-down menus of the bar, as they open under their buttons.
    const auto menuShot = [&](QMenu *menu, const char *name) {
        if (!menu)
            return false;
        menu->popup(page.mapToGlobal(QPoint(0, 0)));
        const bool saved = Testing::saveScreenshot(menu, out + "/" + name, 5);
        menu->hide();
        return saved;
    };
    if (auto *tags = page.findChild<TagFilterDropDown *>())
        ok = menuShot(tags->menu(), "database-tag-filter.png") && ok;
    if (auto *licenses = page.findChild<DatasetLicenseFilter *>())
        ok = menuShot(licenses->menu(), "database-license-filter.png") && ok;
    if (auto *layers = page.findChild<LayerSelector *>())
        ok = menuShot(layers->findChild<QMenu *>(QStringLiteral("LayersMenu")),
                      "database-layers.png")
             && ok;
    return ok ? 0 : 1;
}
