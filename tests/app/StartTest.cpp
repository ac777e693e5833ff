#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

/// Runs the launcher with the offscreen platform and returns (exit code, standard error).
std::pair<int, std::string> runLauncher(const QStringList &arguments, bool rasterOnly,
                                        const QProcessEnvironment &extra = {})
{
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A settings folder of its own: other tests running at the same time write recent projects
    // into the user's settings, and "no recent projects" must hold here.
    QTemporaryDir settingsHome;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsHome.path());
    if (rasterOnly)
        environment.insert(QStringLiteral("QUARVEX_DISABLE_OPENGL"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    launcher.setProcessEnvironment(environment);
    launcher.start(QString::fromUtf8(VINDRA_LAUNCHER), arguments);
    if (!launcher.waitForFinished(60000))
        return {-1, launcher.errorString().toStdString()};
    return {launcher.exitCode(), launcher.readAllStandardError().toStdString()};
}

TEST(StartTest, ShortExitsOfStartUp)
{
    {
        SCOPED_TRACE("no OpenGL on the offscreen platform");
        const auto [code, err] = runLauncher({QStringLiteral("open-project")}, false);
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find("OpenGL was not found. The application will terminate."),
                  std::string::npos)
            << err;
    }
    {
        SCOPED_TRACE("open-project without a path and without recent projects");
        const auto [code, err] = runLauncher({QStringLiteral("open-project")}, true);
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find("No project path specified or no recent projects available."),
                  std::string::npos)
            << err;
    }
}

// Python comes up at start-up when the interpreter, the package and the bridge are there; a
// missing package is a warning, Python switched off says nothing, and start-up goes on in both.
TEST(StartTest, PythonAtStartUp)
{
    QTemporaryDir emptyPackages;
    struct Case
    {
        const char *name;
        const char *disable;
        QString packageFolder;  // empty: the build's own
        bool warning;
    };
    const Case cases[] = {{"package found", "0", {}, false},
                          {"package missing", "0", emptyPackages.path(), true},
                          {"Python switched off", "1", {}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QUARVEX_DISABLE_PYTHON"), QString::fromLatin1(c.disable));
        extra.insert(QStringLiteral("TEAMCITY_VERSION"), QStringLiteral("1"));
        // On a display server (Xvfb) the application starts on it.
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!c.packageFolder.isEmpty())
            extra.insert(QStringLiteral("QUARVEX_PYTHON_PACKAGE_DIR"), c.packageFolder);
        const auto [code, err] = runLauncher({QStringLiteral("open-project")}, true, extra);
        EXPECT_EQ(code, 1) << "start-up went on to the project loop\n" << err;
        EXPECT_NE(err.find("No project path specified"), std::string::npos) << err;
        const auto warning = err.find("Could not initialize Python: ");
        EXPECT_EQ(warning != std::string::npos, c.warning) << err;
        if (c.warning) {
            const std::string line = err.substr(warning, err.find('\n', warning) - warning);
            EXPECT_NE(line.find("No package metadata was found for quarvex-sdk-vindra"),
                      std::string::npos)
                << line;
            EXPECT_EQ(line.find("At:"), std::string::npos) << "the traceback is cut: " << line;
        }
        EXPECT_EQ(err.find("Could not load"), std::string::npos) << err;
        const bool bridgeLoaded = err.find("Loading interpreter bridge") != std::string::npos;
        EXPECT_EQ(bridgeLoaded, std::string(c.disable) == "0" && !c.warning) << err;
        if (std::string(c.disable) == "1") {
            EXPECT_EQ(err.find("Python"), std::string::npos) << err;
        }
    }
}

// A window system with OpenGL whose driver cannot make a 3.3 context (Mesa told to offer 2.1):
// the box says why the application ends (logged here, as on unattended machines) and the exit
// code is 1.
TEST(StartTest, NoOpenGLContextIsReportedAndEndsWithOne)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("MESA_GL_VERSION_OVERRIDE"), QStringLiteral("2.1"));
    environment.insert(QStringLiteral("TEAMCITY_VERSION"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    launcher.setProcessEnvironment(environment);
    launcher.start(QString::fromUtf8(VINDRA_LAUNCHER), {QStringLiteral("open-project")});
    ASSERT_TRUE(launcher.waitForFinished(60000)) << launcher.errorString().toStdString();
    const std::string err = launcher.readAllStandardError().toStdString();
    EXPECT_EQ(launcher.exitCode(), 1) << err;
    EXPECT_NE(err.find("The application will terminate because no OpenGL context could be "
                       "created."),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("OpenGL was not found"), std::string::npos) << err;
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

TEST(StartTest, VersionLoadsNeitherNetworkNorItkNorDicomLibraries)
{
    // libcurl (with its TLS and authentication libraries), ITK, HDF5 and DCMTK are loaded where
    // they are first used; the dynamic loader's trace names every library the process loads.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    launcher.setProcessEnvironment(environment);
    launcher.start(QString::fromUtf8(VINDRA_LAUNCHER), {QStringLiteral("--version")});
    ASSERT_TRUE(launcher.waitForFinished(60000)) << launcher.errorString().toStdString();
    EXPECT_EQ(launcher.exitCode(), 0);
    const QString trace = QString::fromLocal8Bit(launcher.readAllStandardError());
    ASSERT_TRUE(trace.contains(QStringLiteral("libTessmark.so"))) << "no loader trace";
    for (const char *library : {"libcurl", "libssl", "libITK", "libhdf5", "libdcmdata"})
        EXPECT_FALSE(trace.contains(QString::fromLatin1(library))) << library;
}

TEST(StartTest, VersionLoadsNoneOfTheHeavyLibraries)
{
    // Machine learning (the platform's library, and OpenCV with protobuf, BLAS, LAPACK and TBB;
    // yaml-cpp), Python, the picture codecs, libsodium, libdeflate, OpenMP's runtime, Qt's
    // network module with Kerberos, and the platform's import widgets, registration and
    // workspace libraries are opened by the step that needs them. The loader's trace names each
    // object it initialises.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    launcher.setProcessEnvironment(environment);
    launcher.start(QString::fromUtf8(VINDRA_LAUNCHER), {QStringLiteral("--version")});
    ASSERT_TRUE(launcher.waitForFinished(60000)) << launcher.errorString().toStdString();
    EXPECT_EQ(launcher.exitCode(), 0);
    QStringList loaded;
    const QRegularExpression init(QStringLiteral("calling init: (\\S+)"));
    for (auto it = init.globalMatch(QString::fromLocal8Bit(launcher.readAllStandardError()));
         it.hasNext();)
        loaded << it.next().captured(1).section(QLatin1Char('/'), -1);
    ASSERT_TRUE(loaded.contains(QStringLiteral("libTessmark.so"))) << "no loader trace";
    for (const char *library : {"libopencv_core",
                                "libopencv_dnn",
                                "libopencv_imgproc",
                                "libprotobuf",
                                "libblas",
                                "liblapack",
                                "libtbb",
                                "libgfortran",
                                "libyaml-cpp",
                                "libQuarvexMLBackend",
                                "libjpeg",
                                "libtiff",
                                "libwebp",
                                "libsodium",
                                "libQt5Network",
                                "libgssapi_krb5",
                                "libkrb5",
                                "libpython",
                                "libQuarvexML",
                                "libQuarvexPython",
                                "libQuarvexDicomGui",
                                "libQuarvexReg",
                                "libQuarvexFramework",
                                "libdeflate",
                                "libgomp"})
        for (const QString &object : loaded)
            EXPECT_FALSE(object.startsWith(QLatin1String(library))) << object.toStdString();
}

}  // namespace
