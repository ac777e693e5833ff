#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/PluginManager.h>

#include <gtest/gtest.h>

#include <map>

namespace Quarvex {
namespace {

std::map<std::string, PluginManager::Record> recordsByName()
{
    std::map<std::string, PluginManager::Record> records;
    for (const PluginManager::Record &record : PluginManager::get().entries())
        records[record.name] = record;
    return records;
}

// The folder holds the libraries Consumer (id Test.Dependent, needs Test.Base), Old (built for
// host 4.4), Orphan (needs a plug-in that does not exist) and Provider (id Test.Base), in this
// file order: the dependent one is found first and must wait for its dependency.
TEST(PluginManagerTest, LoadsPluginsOfAFolderInDependencyOrderAndRecordsFailures)
{
    PluginManager &manager = PluginManager::get();
    EXPECT_EQ(manager.loadPlugins({TEST_PLUGIN_DIR}, "libTestPlugin*.so", true), 2);

    auto records = recordsByName();
    ASSERT_TRUE(records.count("Test.Base"));
    EXPECT_EQ(records["Test.Base"].state, PluginManager::State::Loaded);
    EXPECT_EQ(records["Test.Base"].pluginVersion, "2.1.0");
    // Its init() refuses to run before Base's: Loaded means the order held.
    EXPECT_EQ(records["Test.Dependent"].state, PluginManager::State::Loaded);
    EXPECT_EQ(records["Test.Orphan"].state, PluginManager::State::Failed);
    EXPECT_EQ(records["Test.Orphan"].error, "missing dependency Test.Missing");
    EXPECT_EQ(records["Test.Old"].state, PluginManager::State::Failed);
    EXPECT_EQ(records["Test.Old"].error, "built for another platform version");
    // Built-in modules count as loaded plug-ins.
    EXPECT_EQ(records["Quarvex.Seg"].state, PluginManager::State::Loaded);

    // The loaded plug-ins registered their factories; the guards know the libraries.
    std::vector<std::string> factories;
    for (AlgorithmFactory *factory : FactoryRegistry::get().getAlgorithmFactories())
        factories.push_back(factory->name());
    EXPECT_NE(std::find(factories.begin(), factories.end(), "Test.Dependent"), factories.end());
    const auto ids = PluginAutoRegistrationGuard::registeredIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Test.Base"), ids.end());

    // Loading the folder again skips what is loaded.
    EXPECT_EQ(manager.loadPlugins({TEST_PLUGIN_DIR}, "libTestPluginProvider.so", true), 0);

    manager.unloadPlugins();
    records = recordsByName();
    EXPECT_EQ(records["Test.Base"].plugin, nullptr);
    EXPECT_EQ(records["Test.Base"].state, PluginManager::State::Found);
}

TEST(PluginManagerTest, AFolderThatCannotBeReadLoadsNothing)
{
    EXPECT_EQ(PluginManager::get().loadPlugins({"/nonexistent/plugins"}, {}, true), 0);
}

}  // namespace
}  // namespace Quarvex
