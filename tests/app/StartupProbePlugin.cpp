// A plug-in that does nothing but announce itself: start-up tests put it in a plug-in folder and
// look for it among the loaded plug-ins.
#include <Quarvex/Core/PluginManager.h>

namespace {

class StartupProbePlugin final : public Quarvex::PluginBase
{
public:
    std::string description() const override { return "Start-up probe"; }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Quarvex::PluginBase *quarvexCreatePlugin()
{
    return new StartupProbePlugin;
}

__attribute__((visibility("default"))) const char *quarvexPluginId()
{
    return "Test.StartupProbe";
}

__attribute__((visibility("default"))) const char *quarvexPluginDescriptor
    = "__QUARVEX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=1.0.0";
}
