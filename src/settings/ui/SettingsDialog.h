#pragma once

#include "settings/SettingsDialogResult.h"

#include <memory>
#include <optional>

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

}  // namespace Quarvex
