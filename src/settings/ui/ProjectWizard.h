#pragma once

#include "settings/SettingsDialogResult.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QDialog;

namespace Quarvex {

/// The start-up question what to open or create when no project is open.
namespace ProjectWizard {

/// A project chosen from a server's project list.
struct RemoteInfo
{
    std::string serverUrl;
    std::string projectUrl;
    std::shared_ptr<Network::AuthorizationProvider> authorization;
};

/// The wizard's answer: at most one of quickSegmentation, projectPath, remote and newProject is
/// set; nothing set means the user closed the window.
struct Info
{
    bool quickSegmentation = false;
    /// A chosen project folder, or the stored location of a recent entry (maybe a server address).
    std::optional<QString> projectPath;
    std::optional<RemoteInfo> remote;
    /// Settings of a project to create (a local folder as its path).
    std::optional<SettingsDialogResult> newProject;
    /// Open projectPath read-only.
    bool readOnly = false;
};

/// Shows the wizard modally and returns the user's choice; GUI thread with a running Qt
/// application. The "Remote Project" button is hidden until server projects can be opened.
Info getProjectInfo();

}  // namespace ProjectWizard
}  // namespace Quarvex
