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

}  // namespace Quarvex
