// Main of the real-pixel tests (OpenGL views, strokes on the display widget): on an X display
// (Xvfb in CI) the xcb platform, else offscreen with every pixel test skipped.
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

bool g_haveDisplay = false;

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char *display = std::getenv("DISPLAY");
    g_haveDisplay = display && *display;
    if (g_haveDisplay)
        ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    Quarvex::Testing::prepareTestProcess();
    Quarvex::GL::ContextManager::applyDefaultFormat();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
