// Start-up as the launcher runs it: `start` of libTessmark with a command line, in a process of
// its own making (the application object is start's). The plug-ins of the plug-in folders are
// loaded, and the DICOM module gets the login that asks the user.
#include "project/Project.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/Qt/QtAuthorizationProvider.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern "C" int start(int argc, char **argv);

using namespace Quarvex;

namespace {

std::optional<PluginManager::Record> pluginRecord(const std::string &id)
{
    for (const PluginManager::Record &record : PluginManager::get().entries())
        if (record.name == id)
            return record;
    return std::nullopt;
}

}  // namespace

TEST(PluginStartup, StartLoadsThePluginFoldersAndGivesDicomTheLogin)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString placed = folder.filePath(QStringLiteral("libStartupProbe.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_PLUGIN), placed));
    ::setenv("QUARVEX_PLUGIN_PATH", folder.path().toLocal8Bit().constData(), 1);
    ::setenv("QUARVEX_DISABLE_OPENGL", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_FALSE(pluginRecord("Test.StartupProbe"));

    // A command with a window; with no recent project it ends after start-up with 1.
    std::vector<std::string> storage{"vindra", "open-project"};
    std::vector<char *> argv;
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int code = start(int(storage.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("No project path specified"), std::string::npos) << err;

    const auto probe = pluginRecord("Test.StartupProbe");
    ASSERT_TRUE(probe) << "the plug-in in the folder was not loaded";
    EXPECT_EQ(probe->state, PluginManager::State::Loaded) << probe->error;
    EXPECT_EQ(probe->path, placed.toStdString());

    // Projects without a provider of their own share the DICOM module's, which asks the user.
    const auto dicom = PluginManager::get().loadedPlugins<DicomPlugin>();
    ASSERT_FALSE(dicom.empty());
    EXPECT_NE(dynamic_cast<Network::QtAuthorizationProvider *>(
                  dicom.front()->defaultAuthorizationProvider().get()),
              nullptr);
    Project project(false, Project::Type::Local);
    EXPECT_NE(dynamic_cast<Network::QtAuthorizationProvider *>(project.authProviderShared().get()),
              nullptr);
}

// No application object here: start makes its own, as in the launcher.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Testing::prepareTestProcess();
    return RUN_ALL_TESTS();
}
