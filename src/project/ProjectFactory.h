#pragma once

#include "project/Project.h"

#include <QString>

#include <memory>

namespace Quarvex {

/// Builds projects beside the project's own factories: a local project that consumes its
/// project block, and a server project from a project block already at hand, without asking the
/// server. Kept off the project's own interface; as a nested class it sets up the project as the
/// project's factories do.
class Project::Factory
{
public:
    /// Project::loadLocalProject() consuming the block: each record's entries are released once
    /// the record is built, so that a large project's block is not held twice. Throws as
    /// loadLocalProject() does.
    static std::unique_ptr<Project> openLocalProject(const QString &folder, Properties &&block,
                                                     bool readOnly);
    /// A server project at its address (the server's project URL) with the project block the
    /// server describes it with; throws std::runtime_error "Could not restore project: <reason>".
    static std::unique_ptr<Project>
    openServerProject(const QString &address, const Properties &block, bool readOnly,
                      std::shared_ptr<Network::AuthorizationProvider> authProvider = nullptr);
};

using ProjectFactory = Project::Factory;

}  // namespace Quarvex
