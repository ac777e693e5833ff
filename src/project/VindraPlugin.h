#pragma once

#include <Quarvex/Core/PluginManager.h>

namespace Quarvex {

class Project;

/// Interface of plug-ins that want to know about the application's projects: every project
/// factory tells each loaded plug-in of this kind about the project it opened, as its last step.
class QuarvexVindraPlugin : public QuarvexLibPlugin
{
public:
    virtual void projectLoaded(Project &project) = 0;
};

/// Tells every loaded plug-in of the application's plug-in interface that a project was opened.
inline void notifyPluginsProjectLoaded(Project &project)
{
    for (const auto &plugin : PluginManager::get().loadedPlugins<QuarvexVindraPlugin>())
        plugin->projectLoaded(project);
}

}  // namespace Quarvex
