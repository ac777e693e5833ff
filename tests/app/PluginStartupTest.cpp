// Start-up as the application runs it, linked against libTessmark as the launcher is: the
// plug-ins of the plug-in folders are loaded, and the DICOM module gets its login.
#include "app/ui/StartupUi.h"
#include "common/ui/UiHelpers.h"
#include "project/Project.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Qt/QtAuthorizationProvider.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

TEST(PluginStartup, LoadsThePluginFoldersAndGivesDicomTheLogin)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString placed = folder.filePath(QStringLiteral("libStartupProbe.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_PLUGIN), placed));
    ::setenv("QUARVEX_PLUGIN_PATH", folder.path().toLocal8Bit().constData(), 1);
    ::setenv("QUARVEX_DISABLE_OPENGL", "1", 1);
    // The style is in place before the plug-ins load, as in the application (so the host
    // plug-in, when it is found, stays out of the way).
    UI::g_uiStyleVariables.insert(QStringLiteral("blue"), QStringLiteral("#29abe2"));
    ASSERT_FALSE(pluginRecord("Test.StartupProbe"));

    ASSERT_EQ(Vindra::runProtectedStartup(std::nullopt), 0);

    const auto probe = pluginRecord("Test.StartupProbe");
    ASSERT_TRUE(probe) << "the plug-in in the folder was not loaded";
    EXPECT_EQ(probe->state, PluginManager::State::Loaded) << probe->error;
    EXPECT_EQ(probe->path, placed.toStdString());

    // Projects without a provider of their own share the DICOM module's, which asks the user.
    Vindra::installDicomAuthorization();
    Project project(false, Project::Type::Local);
    EXPECT_NE(dynamic_cast<Network::QtAuthorizationProvider *>(project.authProviderShared().get()),
              nullptr);
}
