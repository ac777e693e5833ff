// Renders the main window of a server project (a fake annotation server on 127.0.0.1 serves it)
// into PNG files for a visual check: server_window_screenshot <output folder>. Run under a real
// display server: xvfb-run -a build/bin/server_window_screenshot <folder>.
#include "VindraResources.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"
#include "project_format/ProjectFile.h"
#include "support/Controls.h"
#include "support/SampleProjectOnDisk.h"

#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

#include <curl/curl.h>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "server_window_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Resources::init();
    QuarvexVindra::registerGlobals();
    curl_global_init(CURL_GLOBAL_ALL);
    Network::initManager();

    {
        Testing::TemporaryDirectory root;
        const QString projectFolder = QString::fromStdString(root.path()) + "/project";
        Testing::writeSampleProjectOnDisk(projectFolder, 3);
        Testing::FakeAnnotationServer server;
        const auto db
            = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(projectFolder));
        auto project = ProjectFactory::openServerProject(
            QString::fromStdString(server.projectUrl(7)), db.project, false);

        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Quarvex Vindra"));
        auto *view = new MainView(
            *project, [] {}, [] { return true; });
        window.setCentralWidget(view);
        window.resize(1600, 900);
        window.show();
        folder.save(&window, "server-project-window.png", 3);

        Testing::control<QPushButton>(view, "Share")->click();
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();  // the note lays out and paints
        // The note is a window of its own: grab the screen, cut to the main window.
        folder.saveScreenArea(&window, window.geometry(), "server-project-share-note.png");
        delete window.takeCentralWidget();
    }
    Network::deinitManager();
    return folder.exitCode();
}
