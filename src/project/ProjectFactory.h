#pragma once

#include "project/Project.h"

#include <QString>

#include <memory>

namespace Quarvex {

/// Builds projects in ways the application itself does not open them: a server project from a
/// project block already at hand, without asking the server. Kept off the project's own
/// interface; as a nested class it sets up the project as the project's factories do.
class Project::Factory
{
public:
    /// A server project at its address (the server's project URL) with the project block the
    /// server describes it with; throws std::runtime_error "Could not restore project: <reason>".
    static std::unique_ptr<Project>
    openServerProject(const QString &address, const Properties &block, bool readOnly,
                      std::shared_ptr<Network::AuthorizationProvider> authProvider = nullptr);
};

using ProjectFactory = Project::Factory;

}  // namespace Quarvex
