// The `export` command on the export fixture: in this process through the command's own entry,
// and once as the application under a virtual display.

#include "app/HeadlessExport.h"

#include "app/ProjectLock.h"
#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "io/ImageFormats.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/EventLoop.h"
#include "views/database/DatasetLicenseFilterState.h"
#include "views/database/TagFilterState.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

using namespace Quarvex;

namespace {

// Each test gets its own temporary folder holding a fixture project, and an output folder two
// levels deep that does not exist yet. A test first writes the project file with `store` or
// `storeWithScript`, then runs the export through `command` or as a separate process, and checks
// the exit code, the printed text and the files left behind.
class HeadlessExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = root.filePath(QStringLiteral("project"));
        output = root.filePath(QStringLiteral("out/nested"));
        project = Testing::writeExportFixture(folder);
        // The stored options name the folder "stored" while the command is given `output`, so the
        // files show which of the two was used.
        options = Testing::fixtureOptions(*project, "NIFTI", root.filePath("stored"));
    }

    /// Writes the project file with the export page's stored state and the database page's.
    void store(const Export::ExportOptions &stored, const Properties *database = nullptr,
               bool withExport = true)
    {
        // The content is built anew on each call, so a second `store` in a test does not carry
        // over the database state or the export options of the first.
        ProjectHelpers::ProjectDB content;
        project->configuration(&content.project);
        // Without this node the project has no stored export options at all, which differs from
        // having default ones.
        if (withExport)
            stored.configuration(content.uiSettings.addSubProperties("export"));
        if (database)
            content.uiSettings.addSubProperties("database")->copyFrom(*database);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(content)));
    }

    /// Stores the options with `source` as the export script; returns a new, empty HOME for
    /// the application.
    QString storeWithScript(const QByteArray &source)
    {
        const QString script = root.filePath(QStringLiteral("script.py"));
        QFile file(script);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only
        // in functions that return void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source);
        // Closing flushes the source to disk before another process reads it.
        file.close();
        Export::ExportOptions scripted = options;
        scripted.runScript = true;
        scripted.scriptPath = script;
        store(scripted);
        const QString home = root.filePath(QStringLiteral("home"));
        EXPECT_TRUE(QDir().mkpath(home));
        return home;
    }

    /// Runs the command in this process: (exit code, standard output).
    std::pair<int, std::string> command(std::optional<std::string> config = std::nullopt)
    {
        // The command writes its result line into this stream, so the tests can compare the exact
        // text. Failures are looked for in the log instead.
        std::ostringstream out;
        const int code = Vindra::runExportCommand(
            {folder.toStdString(), output.toStdString(), std::move(config)}, out);
        return {code, out.str()};
    }

    // Declared first and so destroyed last: the project is gone before its folder is deleted.
    QTemporaryDir root;
    QString folder, output;
    std::unique_ptr<Project> project;
    Export::ExportOptions options;
};

TEST_F(HeadlessExport, ExportsWithTheStoredOptionsIntoTheGivenFolder)
{
    store(options);
    const auto [code, out] = command();
    EXPECT_EQ(code, 0);
    // The fixture holds six datasets; the counts in the other tests are measured against this
    // number.
    EXPECT_EQ(out, "Successfully exported 6 datasets\n");
    EXPECT_TRUE(QFile::exists(output + "/data_list.txt"));
    // Files are named by the dataset's index by default: "0.nii" for the first image and
    // "0-labels.nii" for its label map.
    EXPECT_TRUE(QFile::exists(output + "/0-labels.nii"));
    EXPECT_FALSE(QDir(root.filePath("stored")).exists());  // the command line's folder wins
    // The command locks the project while it runs and must have released it by the time it
    // returns.
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
}

TEST_F(HeadlessExport, OptionsFromAFileWinOverTheStoredOnes)
{
    // No export options are stored here, so the run below can take them only from the file.
    store(options, nullptr, false);
    Export::ExportOptions fromFile = options;
    // This switch changes the file names from the index to the dataset's name, "ct1.nii" instead
    // of "0.nii", which shows that the file's options were applied.
    fromFile.useDatasetNameAsFilename = true;
    Properties tree;
    fromFile.configuration(&tree);
    const QString config = root.filePath("options.xml");
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, config.toStdString()));
    EXPECT_EQ(command(config.toStdString()).first, 0);
    EXPECT_TRUE(QFile::exists(output + "/ct1.nii"));

    // A file that cannot be read ends the command with 1 and an empty output; the reason appears
    // only in the log.
    Testing::LogCapture log;
    EXPECT_EQ(command(root.filePath("missing.xml").toStdString()),
              std::make_pair(1, std::string()));
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.QuarvexVindra",
                             "Could not read properties from "
                                 + root.filePath("missing.xml").toStdString()));
}

TEST_F(HeadlessExport, CompressedNiftiStaysCompressedFromTheFileAndTheStoredState)
{
    Export::ExportOptions compressed
        = Testing::fixtureOptions(*project, "NIFTI Compressed", root.filePath("stored"));
    // Guards the checks below: they mean something only if the fixture really picked the
    // compressed format.
    ASSERT_EQ(compressed.imageFormat->extension, QStringLiteral("nii.gz"));
    {
        SCOPED_TRACE("stored by the export page");
        store(compressed);
        EXPECT_EQ(command().first, 0);
        EXPECT_TRUE(QFile::exists(output + "/0-labels.nii.gz"));
        EXPECT_FALSE(QFile::exists(output + "/0-labels.nii"));
    }
    {
        SCOPED_TRACE("an options file given with -c");
        // Clears the first block's result, whose "0-labels.nii.gz" would otherwise satisfy the
        // check below without a new export.
        QDir(output).removeRecursively();
        // The stored format is now the uncompressed one, so a compressed file can come only from
        // the options file.
        store(options);
        Properties tree;
        compressed.configuration(&tree);
        const QString config = root.filePath("options.xml");
        ASSERT_TRUE(PropertiesIO::saveToXML(tree, config.toStdString()));
        EXPECT_EQ(command(config.toStdString()).first, 0);
        EXPECT_TRUE(QFile::exists(output + "/0-labels.nii.gz"));
        EXPECT_FALSE(QFile::exists(output + "/0-labels.nii"));
    }
}

TEST_F(HeadlessExport, WithoutStoredOptionsOrConfigurationNothingRuns)
{
    store(options, nullptr, false);
    Testing::LogCapture log;
    EXPECT_EQ(command(), std::make_pair(1, std::string()));
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.QuarvexVindra", "No stored export options"));
    // The command gives up before it creates the output folder.
    EXPECT_FALSE(QDir(output).exists());
}

TEST_F(HeadlessExport, ALockedProjectIsRefusedAndItsLockKept)
{
    store(options);
    // The test itself takes the lock, standing in for another instance. The command did not create
    // it and must therefore not remove it.
    ASSERT_EQ(Vindra::createProjectLock(folder), Vindra::LockResult::Created);
    Testing::LogCapture log;
    EXPECT_EQ(command(), std::make_pair(1, std::string()));
    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.QuarvexVindra", "The project is currently locked"));
    EXPECT_TRUE(QFile::exists(folder + "/lock"));
    // The project must be unlocked again, or the next run would already stop at its first check
    // and never reach the hook.
    Vindra::removeProjectLock(folder);

    // Another instance takes the lock between the check and the creation: its lock stays.
    Vindra::setLockCreationHook([](const QString &path) {
        // Opening for writing creates the empty file, and the destructor closes it without
        // deleting it, so the lock remains.
        QFile lock(path);
        lock.open(QIODevice::WriteOnly);
    });
    EXPECT_EQ(command().first, 1);
    // The hook is not tied to this test's fixture; left in place it would put a lock in the way of
    // later exports in this process.
    Vindra::setLockCreationHook({});
    EXPECT_TRUE(QFile::exists(folder + "/lock"));
}

TEST_F(HeadlessExport, ExitCodesFollowWhatTheExportDid)
{
    {
        SCOPED_TRACE("a format that does not suit the datasets");
        Export::ExportOptions png = options;
        // Only the format is taken from the PNG options; the selection and the folder stay those
        // of the fixture.
        png.imageFormat = Testing::fixtureOptions(*project, "PNG", {}).imageFormat;
        store(png);
        EXPECT_EQ(command(), std::make_pair(1, std::string()));
    }
    {
        SCOPED_TRACE("a script where Python is not available");
        Export::ExportOptions scripted = options;
        scripted.runScript = true;
        scripted.scriptPath = root.filePath("script.py");
        store(scripted);
        EXPECT_EQ(command(), std::make_pair(1, std::string()));
    }
    {
        SCOPED_TRACE("one item that cannot be written");
        store(options);
        // One failed item does not stop the others: five of the six are written and counted, yet
        // the exit code is 1, so a caller cannot mistake a partial export for a full one.
        QDir().mkpath(output + "/0.nii");  // a folder where the first image goes
        const auto [code, out] = command();
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out, "Successfully exported 5 datasets\n");
    }
}

TEST_F(HeadlessExport, VisibleDatasetsFollowTheStoredDatabaseFilterWithItsLicences)
{
    // The database page hides the datasets of the licence "Open" (ct1 and ct2).
    QString restricted;
    // The filter state works with licence ids, not names, so the id is looked up in the project
    // first.
    for (const auto &licence : project->datasetLicenseSystem().definedLicenses())
        if (licence.info.name.value() == "Restricted")
            restricted = licence.id;
    Properties database;
    database.setParam("textFilter", std::string());
    database.setParam("annotationFilter", 0);
    database.setParam("commentFilter", 0);
    TagFilterState tags;
    tags.setEmptyFilters(project->tagSystem().tagTypes());
    tags.configuration(database.addSubProperties("tagFilter"));
    // The list names what stays visible. "Open" is not in it, so ct1 and ct2 drop out and 6 - 2 =
    // 4 datasets are exported.
    DatasetLicenseFilterState licences({restricted, QString()});
    licences.configuration(database.addSubProperties("licenseFilter"));

    Export::ExportOptions visible = options;
    visible.filtering.selection = Export::ExportOptions::FilteringOptions::CurrentlyVisible;
    store(visible, &database);
    EXPECT_EQ(command(), std::make_pair(0, std::string("Successfully exported 4 datasets\n")));

    // The same selection without a stored database state: what is visible cannot be told, so the
    // command fails instead of exporting everything.
    store(visible);
    Testing::LogCapture log;
    EXPECT_EQ(command().first, 1);
    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.QuarvexVindra", "Could not restore database filter"));
}

// The application itself: `vindra export PROJECT FOLDER` under a virtual display prints only
// the count and ends with 0.
TEST_F(HeadlessExport, TheApplicationExportsWithoutAWindow)
{
    // The test needs an X server: the one in DISPLAY if there is one, else a virtual one from
    // xvfb-run, else it is skipped.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!display && xvfb.isEmpty())
        GTEST_SKIP() << "needs an X display or xvfb-run";
    store(options);
    // With a stored version the welcome box is not due, so no box can wait for an answer here.
    GlobalSettings::storeValue("lastInstalledVersion", "1.2.0");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits the test's environment, which may select another Qt platform or switch
    // OpenGL off. Both are set back so that the application really runs on X.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    process.setProcessEnvironment(environment);
    const QStringList arguments{QStringLiteral("export"), folder, output};
    // xvfb-run takes the launcher and its arguments as its own command line; "-a" lets it pick a
    // free server number, so parallel runs do not collide.
    if (display)
        process.start(QString::fromUtf8(VINDRA_LAUNCHER), arguments);
    else
        process.start(xvfb, QStringList{QStringLiteral("-a"), QString::fromUtf8(VINDRA_LAUNCHER)}
                                + arguments);
    // Two minutes at most. This also fails when the process could not be started.
    ASSERT_TRUE(process.waitForFinished(120000));
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err;
    // Compares the whole of standard output, so any extra line printed by the application fails
    // the test.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "Successfully exported 6 datasets\n")
        << err;
    EXPECT_TRUE(QFile::exists(output + "/data_list.txt"));
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
}

/// The application as a script on a server starts it: no display, no Qt platform chosen, no
/// OpenGL setting, boxes not switched off, and a HOME of its own that has never seen the
/// application (so the welcome box would be due). Returns (exit code, stdout, stderr).
struct ApplicationRun
{
    // Stays -1 when the process had to be killed after the time limit; -2 stands for a crash.
    // Neither can be confused with the 0 and 1 the tests expect from the export.
    int exitCode = -1;
    std::string out, err;
};

ApplicationRun runWithoutDisplay(const QStringList &arguments, const QString &home,
                                 bool python = false)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Whatever the test's own environment sets here would hide the case under test. The settings
    // and XDG folders must go as well, since they would lead the application past the new HOME to
    // existing settings.
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUARVEX_DISABLE_OPENGL",
          "TEAMCITY_VERSION", "QUARVEX_SETTINGS_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    // Set in both cases, so an inherited value never decides whether scripts can run.
    environment.insert(QStringLiteral("QUARVEX_DISABLE_PYTHON"),
                       python ? QStringLiteral("0") : QStringLiteral("1"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(VINDRA_LAUNCHER), arguments);
    ApplicationRun run;
    // A bound against a hang (a box nobody answers), not a measure of speed.
    if (!process.waitForFinished(90000)) {
        // The second wait lets the killed process end before its remaining error output is read
        // for the message.
        process.kill();
        process.waitForFinished();
        run.err = "the application did not end: " + process.readAllStandardError().toStdString();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

TEST_F(HeadlessExport, TheApplicationExportsWithoutADisplayInAFreshHome)
{
    store(options);
    const QString home = root.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const auto run = runWithoutDisplay({QStringLiteral("export"), folder, output}, home);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Searches for the line instead of comparing the whole output, so other text on standard
    // output is allowed in this run.
    EXPECT_NE(run.out.find("Successfully exported 6 datasets\n"), std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(QFile::exists(output + "/data_list.txt"));
    EXPECT_TRUE(QFile::exists(output + "/0-labels.nii"));
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
    // No welcome box was shown, so it is still due when the application first opens a window.
    QFile settings(home + "/.config/Quarvex/GlobalSettings.xml");
    // A missing settings file passes too: then no version was stored either.
    if (settings.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(settings.readAll().contains("lastInstalledVersion"));
    }
}

#ifdef QVX_PYTHON_EMBED

TEST_F(HeadlessExport, AFailingScriptEndsTheApplicationsExportWithOne)
{
    // The script raises on its first call, so no dataset gets through.
    const QString home
        = storeWithScript("def process(input, labels=None):\n"
                          "    raise RuntimeError('the scanner is not supported')\n");
    const auto run = runWithoutDisplay({QStringLiteral("export"), folder, output}, home, true);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out.find("Successfully exported"), std::string::npos) << run.out;
    // The Python error must reach the user on standard error, with its type and message.
    EXPECT_NE(run.err.find("RuntimeError: the scanner is not supported"), std::string::npos)
        << run.err;
    EXPECT_FALSE(QFile::exists(output + "/data_list.txt"));
    EXPECT_FALSE(QFile::exists(output + "/0.nii"));
    // The copy of the script is written to the output folder even though the run fails, while
    // neither the list nor the first image is.
    EXPECT_TRUE(QFile::exists(output + "/export_script.py"));
}

/// A user ends a long export with Ctrl+C, or the system stops it: the next export of the
/// project must not be refused as locked.
class HeadlessExportStopped : public HeadlessExport, public ::testing::WithParamInterface<int>
{
};

// Starts the export, waits until the script is running and the lock is there, sends the signal
// given as parameter, and then checks that the process ended and took its lock along.
TEST_P(HeadlessExportStopped, TheLockGoesWithTheProcess)
{
    // The script says it runs, then waits far beyond the test's life.
    const QString started = root.filePath(QStringLiteral("started"));
    // The file created by the script is the sign that the export has reached it. The sleep of 600
    // s is ten times the 60 s allowed for the end below, so the process can end in time only
    // because of the signal.
    const QString home = storeWithScript(QStringLiteral("import time\n"
                                                        "def process(input, labels=None):\n"
                                                        "    open(r'%1', 'w').close()\n"
                                                        "    time.sleep(600)\n"
                                                        "    return [input, labels]\n")
                                             .arg(started)
                                             .toUtf8());

    // `runWithoutDisplay` cannot be used here: it returns only after the process has ended, and
    // the signal has to arrive in the middle of the export.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QUARVEX_DISABLE_PYTHON"), QStringLiteral("0"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(VINDRA_LAUNCHER), {QStringLiteral("export"), folder, output});
    ASSERT_TRUE(process.waitForStarted());
    // Waits for the script's file, or for the end of a process that never got there.
    Testing::processEventsUntil(
        [&] { return QFile::exists(started) || process.state() != QProcess::Running; });
    // Without the script's file the signal would hit an export that had not got this far, and the
    // lock checks would prove nothing.
    ASSERT_TRUE(QFile::exists(started)) << process.readAllStandardError().toStdString();
    // Shows that there was a lock to remove; otherwise its absence after the signal would say
    // nothing.
    ASSERT_TRUE(QFile::exists(folder + "/lock"));

    ASSERT_EQ(::kill(pid_t(process.processId()), GetParam()), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
    EXPECT_EQ(process.readAllStandardOutput().toStdString().find("Successfully exported"),
              std::string::npos);

    // The project exports again at once.
    store(options);
    // The stored options no longer name the script, so this run in the test's own process needs no
    // Python and succeeds only if the project is not locked.
    EXPECT_EQ(command().first, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessExportStopped, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) {
                             // Gives the two runs readable names; GoogleTest accepts only letters,
                             // digits and underscores here.
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

#endif

}  // namespace
