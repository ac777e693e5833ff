#pragma once

#include "app/ProjectLoop.h"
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

private:
    std::unique_ptr<ProjectChooser> m_chooser;
};

/// Opens a server project; without a provider the server is checked and the user logs in
/// first. Null when the user cancelled or the server cannot be used (shown); throws
/// std::runtime_error when the project cannot be read from the server.
std::unique_ptr<QuarvexVindra>
openServerProject(const QString &address, std::shared_ptr<Network::AuthorizationProvider> provider);

/// Opens a local project folder for the pass: takes the lock (asking when another instance
/// holds it), checks the format version and offers the upgrade. Null when nothing was opened.
std::unique_ptr<QuarvexVindra> openLocalProject(const QString &path, bool readOnly,
                                                Vindra::PassState &pass);

}  // namespace Quarvex
