// A fake annotation server to try server projects by hand: dev_annotation_server [--port N]
// serves a sample project on 127.0.0.1 until it is stopped (Ctrl+C).
#include "support/SampleServerProject.h"

#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QGuiApplication>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    int port = 8765;
    int datasets = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--datasets") == 0 && i + 1 < argc) {
            datasets = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: dev_annotation_server [--port N] [--datasets N]\n");
            return 2;
        }
    }
    // The thumbnails are painted with QPainter, which needs a GUI application (offscreen is
    // enough).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    try {
        Quarvex::Testing::FakeAnnotationServer server(port);
        server.enableOidc(true);
        server.approveDevice(true);
        server.requireLogin(true);
        const int project = Quarvex::Testing::addSampleServerProject(server, datasets);
        std::printf("Annotation server on %s\n"
                    "  project:  %s\n"
                    "  login:    user \"demo\", password \"demo\" (single sign-on is granted at "
                    "once)\n"
                    "Stop it with Ctrl+C.\n",
                    server.baseUrl().c_str(), server.projectUrl(project).c_str());
        std::fflush(stdout);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        while (!g_stop)
            pause();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
