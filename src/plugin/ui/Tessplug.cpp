/*
 * Brings the plug-in up inside a host and shuts its network down again. The exported C functions
 * give the host the plug-in object and its id, and init() then registers the factories and the
 * globals, starts the network manager and fills the style palette. UI::g_uiStyleVariables is the
 * shared state that decides the path: when it already holds entries, init() registers nothing. The
 * destructor finishes the lock releases and then takes the network manager down.
 */
#include "plugin/ui/Tessplug.h"

#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "plugin/ui/AnnotationFactory.h"

#include <Quarvex/Core/Log.h>

namespace Quarvex {

namespace {

const PluginAutoRegistrationGuard g_registration(&Tessplug::id);

// The palette the plug-in's panels resolve their style sheets against inside a host.
const char *const kPalette[][2] = {
    {"darkestGrey", "#101010"},
    {"darkerGrey", "#282828"},
    {"darkGrey", "#333333"},
    {"grey", "#484848"},
    {"lightGrey", "#545454"},
    {"lighterGrey", "#737373"},
    {"darkGreyDisabled", "#414141"},
    {"greyDisabled", "#484848"},
    {"lightGreyDisabled", "#555555"},
    {"greyGroupBox", "#404040"},
    {"darkBlue", "#21789b"},
    {"blue", "#29abe2"},
    {"red", "#ff5454"},
    {"yellow", "#ffc747"},
    {"green", "#43a047"},
};

}  // namespace

Tessplug::~Tessplug()
{
    // The host unloads the plug-in when it exits: the locks of datasets closed last go first.
    Network::LockReleases::process().finish();
    Network::deinitManager();
}

const char *Tessplug::id()
{
    return "Quarvex.Tessplug";
}

std::string Tessplug::author() const
{
    return "Quarvex";
}

std::string Tessplug::description() const
{
    return "Plugin enabling Quarvex-Vindra-like annotation capabilities in the Quarvex Halvard";
}

std::vector<std::string> Tessplug::dependencies() const
{
    return {"Quarvex.Dicom", "Quarvex.Reg", "Quarvex.Seg"};
}

int Tessplug::init()
{
    // The application fills the style variables during start-up, before it loads plug-ins.
    if (!UI::g_uiStyleVariables.isEmpty()) {
        QVX_LOG_DEBUG("", "Skipping Tessplug because it's not required in Vindra.");
        return 0;
    }
    registerFactories(new AnnotationAlgorithmFactory, new AnnotationControllerFactory, nullptr);
    QuarvexVindra::registerGlobals();
    Network::initManager();
    // The palette goes in last. Once it is in, the style variables are no longer empty, so a
    // second init() would take the early return above instead of registering twice.
    for (const auto &entry : kPalette)
        UI::g_uiStyleVariables.insert(QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1]));
    return 0;
}

}  // namespace Quarvex

extern "C" {

__attribute__((visibility("default"))) Quarvex::PluginBase *quarvexCreatePlugin()
{
    // The caller receives a bare pointer to a new object; nothing here keeps or deletes it.
    return new Quarvex::Tessplug;
}

__attribute__((visibility("default"))) const char *quarvexPluginId()
{
    return Quarvex::Tessplug::id();
}

__attribute__((visibility("default"))) const char *quarvexPluginDescriptor
    = "__QUARVEX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_"
      "DEBUG|pluginversion=1.2.0";
}
