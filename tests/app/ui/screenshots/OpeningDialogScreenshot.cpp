// Renders the screen while the main window's pages are built (held at the first page), the main
// window while a dataset chosen in the gallery is being read, and the single-image window while an
// image is being read (each read held at a gate), with the progress dialog over the window, into
// PNGs for a visual check: opening_dialog_screenshot <output folder>.
// Run under a real display server: xvfb-run -a -s "-screen 0 1920x1080x24"
// build/bin/opening_dialog_screenshot <folder>.
#include "../ShownInWindow.h"
#include "VindraResources.h"
#include "app/ui/AnnotationOnlyView.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "project/ui/DataSetOpener.h"
#include "project_format/ProjectFile.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"
#include "support/SampleProjectOnDisk.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>

using namespace Quarvex;
using Quarvex::Testing::control;

namespace {

/// Waits until the dialog is on screen and laid out and painted.
void waitUntilShown(const QPointer<ProgressDialog> &dialog)
{
    Testing::processEventsUntil([&] { return !dialog || dialog->isVisible(); });
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "opening_dialog_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Resources::init();
    QuarvexVindra::registerGlobals();

    int failures = 0;
    {
        // The "Loading project..." window while the main window's pages are built: the screen is
        // grabbed from inside the first page's construction, as the construction leaves it.
        Testing::TemporaryDirectory root;
        const QString projectFolder = QString::fromStdString(root.path()) + "/project";
        Testing::writeSampleProjectOnDisk(projectFolder, 3);
        ProjectHelpers::OpenedLocalProject opened = ProjectHelpers::openLocalProject(
            projectFolder, ProjectHelpers::readRootProperties(projectFolder), false);
        std::vector<ShellPageEntry> pages = builtinPages();
        bool grabbed = false;
        pages.front().create
            = [build = pages.front().create, &folder, &grabbed](const ShellPageContext &context) {
                  for (QWidget *window : QApplication::topLevelWidgets())
                      if (qobject_cast<ProgressDialog *>(window) && window->isVisible()) {
                          folder.saveScreenArea(window, window->screen()->geometry(),
                                                "loading-project.png");
                          grabbed = true;
                      }
                  return build(context);
              };
        MainView view(
            *opened.project, [] {}, [] { return true; }, std::move(pages));
        if (!grabbed)
            ++failures;
    }
    {
        Testing::TemporaryDirectory root;
        const QString projectFolder = QString::fromStdString(root.path()) + "/project";
        Testing::writeSampleProjectOnDisk(projectFolder, 3);
        Testing::GatedReads gate;
        auto application = QuarvexVindra::openProject(
            projectFolder, ProjectHelpers::readRootProperties(projectFolder), false);
        MainView &view = *application->mainView();
        QMainWindow *window = application->window();
        window->resize(1600, 900);
        window->show();

        DataDescriptor &chosen = *Testing::shownDatasets(view)[1];
        gate.hold(chosen);
        control<DatabaseView>(view, "Database")->openDataSet(chosen);
        gate.waitForARead();
        const DataSetOpener &opener = *control<AnnotationView>(view, "Annotation")->dataSetOpener();
        waitUntilShown(opener.progressDialog());
        if (opener.progressDialog())
            folder.saveScreenArea(window, window->frameGeometry(), "opening-dataset-dialog.png");
        else
            ++failures;

        gate.open();
        Testing::processEventsUntil([&] { return opener.pending().isEmpty(); });
    }
    {
        // The single-image window with its image, reading the next one.
        Testing::TemporaryDirectory root;
        const QString shown = QString::fromStdString(root.path()) + "/ct.nii";
        const QString next = QString::fromStdString(root.path()) + "/next-scan.gated";
        Testing::BlobVolume volume = Testing::makeBlobVolume(96, 96, 40);
        NiftiIoAlgorithm writer(DataList{volume.image.get()});
        writer.setLocation(shown.toStdString());
        writer.compute();
        if (writer.status() != 0 || !QFile::copy(shown, next))
            return 1;
        Testing::GatedReads gate;
        gate.holdFiles("IO.NiftiIo");
        auto application = QuarvexVindra::quickAnnotation(std::nullopt);
        AnnotationOnlyView &view = *application->annotationOnlyView();
        QMainWindow *window = application->window();
        window->resize(1400, 800);
        window->show();
        view.loadFromPath(shown, QString());
        Testing::processEventsUntil([&] { return !view.isLoading(); });
        view.loadFromPath(next, QString());
        gate.waitForARead();
        const QPointer<ProgressDialog> dialog
            = view.findChild<ProgressDialog *>("BackgroundWorkDialog");
        waitUntilShown(dialog);
        if (dialog)
            folder.saveScreenArea(window, window->frameGeometry(),
                                  "single-image-reading-dialog.png");
        else
            ++failures;
        gate.open();
        Testing::processEventsUntil([&] { return !view.isLoading(); });
    }
    return failures == 0 && folder.exitCode() == 0 ? 0 : 1;
}
