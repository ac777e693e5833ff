// Renders the import dialog's pages and the DICOM browser with the application theme into PNG
// files for a visual check: import_screenshots <output folder>. Run under a real display server
// (scripts/import-screenshots.sh).
#include "VindraResources.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"
#include "project_format/ui/ImportDialog.h"
#include "support/Controls.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/DicomGui/ImportFilesWidget.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Quarvex;
using Quarvex::Testing::control;
namespace Fixtures = Testing::DicomFixtures;

namespace {

// Set by main before the first call to save(), which dereferences it unchecked. It points to a
// local of main, so it is valid for as long as main runs.
Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    g_folder->save(widget, name, 5);
}

// Writes a 32 x 32 x slices volume of 16-bit values. The voxels repeat the ramp 0 to 96, so
// element 96 holds 96 and element 97 starts again at 0, which gives a visible pattern instead of a
// flat image.
void writeImage(const QString &path, int slices)
{
    SharedImageSet set;
    auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 32, 32, slices));
    for (size_t i = 0; i < mem->elements(); ++i)
        mem->pointer()[i] = int16_t(i % 97);
    // The set takes over the pixel buffer, so mem is empty from here on. The writer below gets a
    // pointer to the set, which therefore has to outlive compute().
    set.add(std::make_shared<SharedImage>(std::move(mem)));
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path.toStdString());
    writer.compute();
}

std::unique_ptr<Project> makeProject(const QString &folder)
{
    return Testing::SampleProjectBuilder(folder)
        .name("Liver study")
        .projectType(ProjectType::PixelwiseSegmentation)
        .labelLayer("organs", "organs", "organs")
        .labelLayer("lesions", "lesions", "lesions")
        .build();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "import_screenshots");
    // Leaves with its own code before any sample data is written when there is nowhere to put the
    // pictures.
    if (!folder.isOpen())
        return 2;
    g_folder = &folder;
    qunsetenv("TEAMCITY_VERSION");
    UI::applyApplicationStyle(app);
    Resources::init();

    // Declared before the project and the dialogs, so it is destroyed after them and its directory
    // is removed once they no longer use it.
    QTemporaryDir scratch;
    const QString data = scratch.path() + "/Studies";
    QDir().mkpath(data + "/ct");
    for (const char *name : {"case01.nii", "case02.nii", "case03.nii.gz", "case04.nii"})
        writeImage(data + "/" + name, 8);
    // Shares the case01 prefix with an image above and is paired with it in list.txt.
    writeImage(data + "/case01_labels.nii", 8);
    // The segmentation needs the description of the CT series returned here, so the CT has to be
    // written first. Its file goes beside the ct folder, not into it.
    const auto ct = Fixtures::writeCtSeries((data + "/ct").toStdString());
    Fixtures::writeSegmentation((data + "/ct_seg.dcm").toStdString(), ct, Fixtures::SeriesLayout());
    Fixtures::SeriesLayout mr = Fixtures::mrLayout();
    mr.patientName = "Roe^Richard";
    mr.description = "T2 sagittal";
    QDir().mkpath(data + "/mr");
    Fixtures::writeSeries((data + "/mr").toStdString(), mr);
    {
        // The inner scope closes the file, which flushes the text to disk before the dialog reads
        // it. The lines cover an image with labels, a plain image, the same image twice, a file
        // that does not exist and a folder.
        QFile list(data + "/list.txt");
        list.open(QIODevice::WriteOnly);
        list.write("case01.nii;case01_labels.nii\ncase02.nii\ncase02.nii\nmissing.nii\nct\n");
    }
    auto project = makeProject(scratch.path() + "/project");

    // Never shown; it serves as the parent of the dialogs.
    QWidget mainWindow;
    mainWindow.resize(1100, 820);

    // Builds a fresh dialog for each page, so input from one page cannot show up on the next. The
    // prepare callback runs before show(), so the picture has the filled-in state.
    const auto page = [&](Import::Tab tab, const QString &name,
                          const std::function<void(Import::ImportDialog &)> &prepare) {
        Import::ImportDialog dialog(*project, data, tab, &mainWindow);
        prepare(dialog);
        dialog.dialog().show();
        save(&dialog.dialog(), name);
        dialog.dialog().hide();
    };
    page(Import::ProjectTab, "import-project.png", [&](Import::ImportDialog &dialog) {
        dialog.dialog().findChild<QLineEdit *>("OtherProjectPath")->setText("/data/projects/p2");
    });
    page(Import::DataListTab, "import-data-list.png", [&](Import::ImportDialog &dialog) {
        dialog.dialog().findChild<QLineEdit *>("dataListLineEdit")->setText(data + "/list.txt");
    });
    page(Import::DicomTab, "import-dicom.png", [&](Import::ImportDialog &dialog) {
        auto *browser = control<DicomBrowser>(dialog.dialog(), "DicomBrowser");
        browser->setLocation(data);
        DicomBrowserModel &model = browser->browserModel();
        // Selects the rows whose modality is not MR, so an MR series stays unselected in the
        // picture. The row number indexes both the model and its series list.
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.series()[std::size_t(row)].modality != "MR")
                model.setSelected(row, true);
    });
    page(Import::FilesTab, "import-files.png", [&](Import::ImportDialog &dialog) {
        // Clicked first to bring the page into file mode before entries are selected by file path.
        dialog.dialog().findChild<QPushButton *>("SwitchToFiles")->click();
        control<ImportFilesWidget>(dialog.dialog(), "ImportFiles")
            ->selectEntry(data + "/case02.nii");
        control<ImportFilesWidget>(dialog.dialog(), "ImportFiles")
            ->selectEntry(data + "/case03.nii.gz");
    });

    // The browser is also captured on its own, without the dialog around it, with just its first
    // row selected.
    DicomBrowser browser(nullptr, nullptr, nullptr);
    browser.resize(820, 420);
    browser.setLocation(data);
    browser.browserModel().setSelected(0, true);
    browser.show();
    save(&browser, "dicom-browser.png");
    return folder.exitCode();
}
