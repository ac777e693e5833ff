/*
 * Checks the plug-in from two sides: built as a plain object inside the test program, where init()
 * succeeds but registers nothing, and loaded as a shared library, where its algorithms, palette
 * and panels reach the host. Both tests read process-wide state, the factory registry and
 * UI::g_uiStyleVariables, so the first must run before anything in the same process loads the
 * plug-in. The second follows the plug-in from its exported symbols through descriptors and menus
 * to the panel created for an instantiated algorithm.
 */
#include "plugin/ui/Tessplug.h"

#include "PluginTestSupport.h"
#include "common/ui/UiHelpers.h"
#include "plugin/SaveLabelsAlgorithm.h"
#include "plugin/SegmentProjectDataAlgorithm.h"
#include "plugin/ui/SegmentationPanelController.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Framework/AlgorithmController.h>
#include <Quarvex/HostShell/Controllers.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QMenuBar>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

// Null is a regular answer: the first test expects it, the second stops on it.
AlgorithmFactory *pluginFactory()
{
    for (AlgorithmFactory *factory : FactoryRegistry::get().getAlgorithmFactories())
        if (factory->name() == "KX")
            return factory;
    return nullptr;
}

TEST(TessplugTest, InsideTheApplicationRegistersNothing)
{
    // A marker that differs from the palette's own blue, #29abe2, so an init() that applied the
    // palette would show in the check below.
    UI::g_uiStyleVariables.insert(QStringLiteral("blue"), QStringLiteral("#000001"));
    Testing::LogCapture log;
    Tessplug plugin;
    // Skipping still returns 0, so it does not count as a failed start.
    EXPECT_EQ(plugin.init(), 0);
    EXPECT_EQ(pluginFactory(), nullptr);
    EXPECT_TRUE(
        log.contains(Log::Debug, "", "Skipping Tessplug because it's not required in Vindra."));
    EXPECT_EQ(UI::g_uiStyleVariables.value(QStringLiteral("blue")), "#000001");
    UI::g_uiStyleVariables.clear();  // as the host has it, for the tests that load the plug-in
}

TEST(TessplugTest, TheHostLoadsItAndListsItsAlgorithmsAndPanels)
{
    // The exports as the plug-in manager reads them.
    Platform::DynamicLib library(std::string(PLUGIN_DIR) + "/libTessplug.so");
    // This symbol is a variable holding a string pointer, so its address is dereferenced once,
    // while the id below is a function to call. The match is exact: a new host version, build flag
    // or plug-in version needs this literal changed too.
    EXPECT_STREQ(*library.loadSymbol<const char *const *>("quarvexPluginDescriptor"),
                 "__QUARVEX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_"
                 "GLIBCXX_DEBUG|pluginversion=1.2.0");
    EXPECT_STREQ(library.loadSymbol<const char *()>("quarvexPluginId")(), "Quarvex.Tessplug");

    ASSERT_TRUE(PluginTesting::loadTessplug());
    AlgorithmFactory *factory = pluginFactory();
    ASSERT_NE(factory, nullptr);
    struct Row
    {
        std::string id, name;
        int flags;
    };
    // Rows are compared by index, so the order of registration counts. The part of a name after
    // the semicolon is the menu text: "IO;Workspace database" is looked up below as "Workspace
    // database".
    const std::vector<Row> expected{
        {"KX.DatabaseBrowser", "Quarvex Vindra;Database Browser", 0},
        {"KX.SegmentationPanel", "Segmentation;Segmentation Toolbox", 4},
        {"KX.AddDataToProject", "Quarvex Vindra;Add Data to Project", 0},
        {"KX.FindVindraData", "Quarvex Vindra;Find Vindra Data", 0},
        {"KX.LoadLabels", "Quarvex Vindra;Load labels", 1},
        {"KX.SaveLabels", "Quarvex Vindra;Save labels", 1},
        {"KX.SegmentProjectData", "Quarvex Vindra;Segment project data", 1},
        {"KX.WorkspaceDatabaseIO", "IO;Workspace database", 0},
    };
    const auto descriptors = factory->descriptors();
    // Must stop the test on a mismatch, since the loop indexes descriptors by the length of
    // expected.
    ASSERT_EQ(descriptors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(descriptors[i].first, expected[i].id);
        EXPECT_EQ(descriptors[i].name, expected[i].name);
        EXPECT_EQ(descriptors[i].flags, expected[i].flags);
    }
    // The palette overwrites what was there.
    EXPECT_EQ(UI::g_uiStyleVariables.value(QStringLiteral("blue")), "#29abe2");
    EXPECT_EQ(UI::g_uiStyleVariables.value(QStringLiteral("greyDisabled")), "#484848");

    // The host's menus list the visible ones; hidden ones are reached through workspaces.
    MainWindowBase host;
    QStringList entries;
    // Looks one level deep: the entries directly inside each top-level menu.
    for (QAction *menu : host.menuBar()->actions())
        if (menu->menu())
            for (QAction *entry : menu->menu()->actions())
                entries << entry->text();
    for (const char *shown : {"Database Browser", "Segmentation Toolbox", "Add Data to Project",
                              "Find Vindra Data", "Workspace database"})
        EXPECT_TRUE(entries.contains(QString::fromLatin1(shown))) << shown;
    EXPECT_FALSE(entries.contains(QStringLiteral("Load labels")));

    // Panels: the project variant gets the segmentation panel, load-labels none.
    auto loadLabels = FactoryRegistry::get().instantiateAlgorithm("KX.LoadLabels", {});
    ASSERT_NE(loadLabels, nullptr);
    EXPECT_EQ(AlgorithmControllerFactory::createController(loadLabels.get()), nullptr);
    auto segment = FactoryRegistry::get().instantiateAlgorithm("KX.SegmentProjectData", {});
    ASSERT_NE(segment, nullptr);
    auto panel = AlgorithmControllerFactory::createController(segment.get());
    // The cast also gives null for a missing controller, so this covers both no panel and the
    // wrong panel.
    EXPECT_NE(dynamic_cast<SegmentationPanelController *>(panel.get()), nullptr);
    auto find = FactoryRegistry::get().instantiateAlgorithm("KX.FindVindraData", {});
    auto generic = AlgorithmControllerFactory::createController(find.get());
    // Unlike load-labels, which gets no controller at all, this one gets the default panel.
    EXPECT_NE(dynamic_cast<DefaultAlgorithmController *>(generic.get()), nullptr);
}

}  // namespace
}  // namespace Quarvex
