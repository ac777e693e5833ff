#pragma once

#include "settings/SettingsDialogResult.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

class QWidget;

namespace Quarvex {

class Project;

namespace Network {
class AuthorizationProvider;
}

/// Shows the settings dialog modally for the open project, or for a new local project when
/// `project` is null (then only the project page is reachable). Accepting applies the
/// application page and returns the project page's state; for an open project the notable
/// changes are confirmed first. Empty when the dialog was closed otherwise. GUI thread only.
std::optional<SettingsDialogResult>
settingsDialog(const Project *project, bool readOnly,
               std::shared_ptr<Network::AuthorizationProvider> authorizationProvider,
               QWidget *parent);

/// Shows the settings dialog for a new project on a server: the project page of a server
/// project, whose name must differ from `usedProjectNames` (the server's projects). The result's
/// location is left empty for the caller. GUI thread only.
std::optional<SettingsDialogResult>
remoteProjectSettingsDialog(const std::string &serverAddress,
                            std::shared_ptr<Network::AuthorizationProvider> authorizationProvider,
                            const std::unordered_set<std::string> &usedProjectNames,
                            const std::string &serverVersion, QWidget *parent);

}  // namespace Quarvex
