#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" int start(int argc, char **argv);

namespace {

struct StartCase
{
    const char *name;
    std::vector<std::string> arguments;
    int exitCode;
    const char *stdoutIs;   // the whole of stdout
    const char *stderrHas;  // "" when nothing may be written there
};

TEST(StartTest, EndsAfterParsingWithTheParsersCode)
{
    const StartCase cases[] = {
        {"version", {"--version"}, 0, "Quarvex Vindra 1.2.0\nQuarvex SDK 4.5.0\n", ""},
        {"version with a command",
         {"--version", "annotate"},
         0,
         "Quarvex Vindra 1.2.0\nQuarvex SDK 4.5.0\n",
         ""},
        {"malformed command line", {"export"}, 106, "", "Run with --help for more information."},
        {"bad level", {"-v", "loud"}, 1, "", "Unknown verbosity level: loud"},
        {"a command needs the user interface",
         {"open-project", "/p"},
         1,
         "",
         "the user interface is not built yet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> storage{"vindra"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char *> argv;
        for (auto &argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = start(int(storage.size()), argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(out, c.stdoutIs);
        if (*c.stderrHas)
            EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST(StartTest, LauncherPrintsTheVersions)
{
    QProcess launcher;
    launcher.start(QString::fromUtf8(VINDRA_LAUNCHER), {QStringLiteral("--version")});
    ASSERT_TRUE(launcher.waitForFinished(60000)) << launcher.errorString().toStdString();
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_EQ(launcher.readAllStandardOutput().toStdString(),
              "Quarvex Vindra 1.2.0\nQuarvex SDK 4.5.0\n");
}

}  // namespace
