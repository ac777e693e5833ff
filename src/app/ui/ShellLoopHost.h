#pragma once

#include "app/ProjectLoop.h"
#include "project_format/ProjectFilePrefetch.h"
#include "settings/ui/ProjectWizard.h"

#include <QString>

#include <memory>
#include <optional>

namespace Quarvex {

class QuarvexVindra;
namespace Network {
class AuthorizationProvider;
}

/// The start-up project wizard as the loop asks it.
class ProjectChooser
{
public:
    virtual ~ProjectChooser() = default;
    /// The user's choice; nothing set when the user closed the wizard.
    virtual ProjectWizard::Info getProjectInfo() = 0;
};

/// The application's start-up project wizard.
std::unique_ptr<ProjectChooser> makeProjectWizard();

/// The loop's work with real projects, windows and the Qt event loop. GUI thread only.
class ShellLoopHost final : public Vindra::ProjectLoopHost
{
public:
    explicit ShellLoopHost(std::unique_ptr<ProjectChooser> chooser);
    ~ShellLoopHost() override;

    void beginPass() override;
    void dispatch(Vindra::Args::Command &command, Vindra::PassState &pass) override;
    Vindra::WizardOutcome runWizard(Vindra::PassState &pass) override;
    void prepareSession(Vindra::PassState &pass) override;
    void runEventLoop(Vindra::ProjectSession &session) override;
    void showError(const std::string &message) override;

    /// The project file read ahead for the command line's `open-project` (may be null): its
    /// opening takes the tree read.
    void setProjectFilePrefetch(std::unique_ptr<ProjectHelpers::ProjectFilePrefetch> prefetch);

private:
    std::unique_ptr<ProjectChooser> m_chooser;
    std::unique_ptr<ProjectHelpers::ProjectFilePrefetch> m_prefetch;
};

/// Starts reading the project file of a local `open-project` command on a worker, so that it
/// overlaps the rest of start-up. Null for any other command.
std::unique_ptr<ProjectHelpers::ProjectFilePrefetch>
prefetchProjectFileOf(const Vindra::Args::Command &command);

/// Opens a server project chosen in the wizard; without a provider (a location of the recent
/// projects) the server is checked, a warning it answers with is shown, and the user logs in
/// first. Null when the user cancelled or the server cannot be used (shown); throws
/// std::runtime_error when the project cannot be read from the server.
std::unique_ptr<QuarvexVindra>
openServerProject(const QString &address, std::shared_ptr<Network::AuthorizationProvider> provider);

/// Opens a server project named on the command line or in a share link: the server is checked
/// behind a window with Cancel, then the user logs in. Null when the user cancelled the check or
/// the login; throws std::runtime_error "Could not reach an Quarvex Vindra server at the
/// specified address" for a server that cannot be used, and when the project cannot be read.
std::unique_ptr<QuarvexVindra> openServerProjectOfCommand(const QString &address);

/// Opens a local project folder for the pass: takes the lock (asking when another instance
/// holds it), checks the format version and offers the upgrade. Null when nothing was opened;
/// throws std::runtime_error "The folder <path> does not exist" for a missing folder. With
/// `prefetch`, its tree is used when it is the file's current content.
std::unique_ptr<QuarvexVindra>
openLocalProject(const QString &path, bool readOnly, Vindra::PassState &pass,
                 ProjectHelpers::ProjectFilePrefetch *prefetch = nullptr);

}  // namespace Quarvex
