// The context manager's own contexts against the application's lifetime: a program of its own,
// since it creates and ends applications itself.
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool haveDisplay()
{
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

// Left alive past the application, the context keeps its share group (and everything made in
// it) until the process ends; a second application must not be handed the first one's context.
TEST(ContextManagerLifetime, ContextEndsWithTheApplicationAndTheNextOneProbesAgain)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run (scripts/test.sh)";
    auto &manager = Quarvex::GL::ContextManager::get();
    for (int round = 0; round < 2; ++round) {
        int argc = 1;
        char name[] = "context_lifetime_tests";
        char *argv[] = {name, nullptr};
        QPointer<QOpenGLContext> context;
        {
            QGuiApplication app(argc, argv);
            if (!manager.makeCurrent())
                GTEST_SKIP() << "no OpenGL 3.3 context on this display";
            context = QOpenGLContext::currentContext();
            ASSERT_FALSE(context.isNull());
            EXPECT_TRUE(context->isValid());
            manager.doneCurrent();
        }
        EXPECT_TRUE(context.isNull()) << "round " << round;
    }
}

// The compile that sets the driver's shader compiler up runs on a worker in a context of its
// own, which the GUI thread keeps and which ends with the application, its share group with it;
// the next application prepares anew. Programs then build on the GUI thread as before.
TEST(ContextManagerLifetime, ShaderCompilerIsPreparedOnAWorkerUntilTheApplicationEnds)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run (scripts/test.sh)";
    auto &manager = Quarvex::GL::ContextManager::get();
    for (int round = 0; round < 2; ++round) {
        int argc = 1;
        char name[] = "context_lifetime_tests";
        char *argv[] = {name, nullptr};
        QPointer<QOpenGLContext> compiler;
        QPointer<QOpenGLContextGroup> group;
        {
            QGuiApplication app(argc, argv);
            if (!manager.isAvailable())
                GTEST_SKIP() << "no OpenGL 3.3 context on this display";
            EXPECT_FALSE(manager.waitForShaderCompiler()) << "nothing prepared yet";
            manager.prepareShaderCompiler();
            EXPECT_TRUE(manager.waitForShaderCompiler()) << "round " << round;
            compiler = manager.shaderCompilerContext();
            ASSERT_FALSE(compiler.isNull());
            EXPECT_EQ(compiler->thread(), app.thread());
            group = compiler->shareGroup();
            EXPECT_NE(QOpenGLContext::currentContext(), compiler.data());

            ASSERT_TRUE(manager.makeCurrent());
            QOpenGLShaderProgram program;
            EXPECT_TRUE(program.addShaderFromSourceCode(
                QOpenGLShader::Fragment,
                "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"));
            EXPECT_TRUE(program.link());
            manager.doneCurrent();
        }
        EXPECT_TRUE(compiler.isNull()) << "round " << round;
        EXPECT_TRUE(group.isNull()) << "round " << round;
        EXPECT_EQ(manager.shaderCompilerContext(), nullptr);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (haveDisplay())
        ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    Quarvex::Testing::prepareTestProcess();
    Quarvex::GL::ContextManager::applyDefaultFormat();
    return RUN_ALL_TESTS();
}
