// Renders the main window while a dataset chosen in the gallery is being read (its read held at
// a gate), with the progress dialog over the window, into a PNG for a visual check:
// opening_dialog_screenshot <output folder>. Run under a real display server:
// xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/opening_dialog_screenshot <folder>.
#include "VindraResources.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "project/ui/DataSetOpener.h"
#include "project_format/ProjectFile.h"
#include "support/GatedReads.h"
#include "support/SampleProjectOnDisk.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QMainWindow>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "opening_dialog_screenshot");
    if (!folder.isOpen())
        return 2;
    app.setStyleSheet(UI::loadApplicationStyleSheet());
    Resources::init();
    QuarvexVindra::registerGlobals();

    int failures = 0;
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

        DataDescriptor &chosen = *view.sortFilter().sortedFiltered()[1];
        gate.hold(chosen);
        view.databaseView()->openDataSet(chosen);
        gate.waitForARead();
        const DataSetOpener &opener = *view.annotationView()->dataSetOpener();
        while (opener.progressDialog() && !opener.progressDialog()->isVisible())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();  // the dialog lays out and paints
        // The dialog is a window of its own: the screen's part under the main window holds both.
        if (opener.progressDialog())
            folder.saveScreenArea(window, window->frameGeometry(), "opening-dataset-dialog.png");
        else
            ++failures;

        gate.open();
        while (!opener.pending().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return failures == 0 && folder.exitCode() == 0 ? 0 : 1;
}
