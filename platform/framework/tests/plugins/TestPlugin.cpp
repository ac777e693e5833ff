// A plug-in library for the plug-in manager's tests; its id, dependency and descriptor come from
// compile definitions.
#include <Quarvex/Algorithm/AlgorithmFactory.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/PluginManager.h>

namespace {

const char *pluginId()
{
    return TEST_PLUGIN_ID;
}

// Constructed while the library loads, before the host can call an exported function.
const Quarvex::PluginAutoRegistrationGuard g_guard(&pluginId);

class TestPlugin final : public Quarvex::QuarvexLibPlugin
{
public:
    std::vector<std::string> dependencies() const override
    {
        const std::string dependency = TEST_PLUGIN_DEPENDENCY;
        // An empty definition must give an empty list; a list holding an empty string would ask
        // for a nameless plug-in.
        return dependency.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{dependency};
    }
    int init() override
    {
        // A dependency must have been initialised first: its factory exists then.
        const std::string dependency = TEST_PLUGIN_DEPENDENCY;
        if (!dependency.empty()) {
            bool found = false;
            for (auto *factory : Quarvex::FactoryRegistry::get().getAlgorithmFactories())
                found = found || factory->name() == dependency;
            if (!found)
                return 7;
        }
        // The factory carries the plug-in's own id, the name that a dependent plug-in's init()
        // searches for.
        registerFactories(new Quarvex::AlgorithmFactory(TEST_PLUGIN_ID), nullptr);
        return 0;
    }
};

}  // namespace

extern "C" {
// C linkage keeps the exported names unmangled, so they can be looked up as written.
__attribute__((visibility("default"))) Quarvex::PluginBase *quarvexCreatePlugin()
{
    return new TestPlugin;
}
__attribute__((visibility("default"))) const char *quarvexPluginId()
{
    return pluginId();
}
// This symbol is a pointer variable, so a lookup by name yields the pointer's address. Adjacent
// literals are joined, so TEST_HOST_VERSION must be a quoted string.
__attribute__((visibility("default"))) const char *quarvexPluginDescriptor
    = "__QUARVEX_PLUGIN_V2_MAGIC_STRING__|hostversion=" TEST_HOST_VERSION
      "|buildflags=|pluginversion=2.1.0";
}
