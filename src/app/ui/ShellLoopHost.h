#pragma once

#include "app/ProjectLoop.h"

#include <QString>

#include <memory>
#include <optional>

namespace Quarvex {

struct NewProjectRequest;
class QuarvexVindra;

/// What the user chose in the project wizard; empty (nullopt) from the wizard means cancelled.
struct ProjectChoice
{
    bool quickAnnotation = false;
    /// A project folder (or a server address) to open.
    std::optional<QString> location;
    bool readOnly = false;
    /// A project to create.
    std::shared_ptr<NewProjectRequest> newProject;
};

/// The start-up project wizard as the loop asks it.
class ProjectChooser
{
public:
    virtual ~ProjectChooser() = default;
    /// The user's choice; nullopt when the user cancelled.
    virtual std::optional<ProjectChoice> getProjectInfo() = 0;
};

/// Until the full project wizard is part of the application: a folder dialog "Open Project".
std::unique_ptr<ProjectChooser> makeFolderProjectChooser();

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

/// Opens a local project folder for the pass: takes the lock (asking when another instance
/// holds it), checks the format version and offers the upgrade. Null when nothing was opened.
std::unique_ptr<QuarvexVindra> openLocalProject(const QString &path, bool readOnly,
                                                Vindra::PassState &pass);

}  // namespace Quarvex
