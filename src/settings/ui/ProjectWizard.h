#pragma once

#include "settings/SettingsDialogResult.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace Quarvex {

class VindraAuthorizationProvider;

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
/// application. "Remote Project" asks for a server, logs in and lets the user pick a project.
Info getProjectInfo();

/// Asks for the address of an annotation server (the remembered ones offered) and checks the
/// server before it is taken; the trimmed address, remembered first in the list, or nothing
/// when the user cancelled. A server that cannot be used is named in a "Remote Project" box and
/// the dialog stays open.
std::optional<std::string> getVindraServerUrl(QWidget *parent);
/// The server's projects for the logged-in user to choose from; the choice (remote set), or
/// nothing when the user cancelled. The list is fetched on a worker.
std::optional<Info>
getProjectFromServerProjectList(const std::string &serverUrl,
                                std::shared_ptr<VindraAuthorizationProvider> authorization,
                                QWidget *parent);

}  // namespace ProjectWizard
}  // namespace Quarvex
