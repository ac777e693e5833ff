#pragma once

#include "app/Args.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace Quarvex::Vindra {

/// One open project with its window, as the loop sees it: whatever built it, the loop runs the
/// event loop for it and then asks whether the user wants to choose another project.
class ProjectSession
{
public:
    virtual ~ProjectSession() = default;
    /// True after the user closed the project (or always in single-image mode).
    virtual bool returnToWizard() const = 0;
};

/// State of one pass of the loop; fresh at the start of every pass.
struct PassState
{
    std::unique_ptr<ProjectSession> session;
    /// Set by a command handler: the loop ends with it.
    std::optional<int> exitCode;
    /// `open-project -d`.
    std::optional<QString> datasetToOpen;
    /// `open-project -t`: 0 database, 1 annotation, 2 experiments, 3 export.
    std::optional<int> defaultPage;
    /// The folder whose lock this pass took; the lock is removed when the pass ends.
    std::optional<QString> lockedFolder;
};

/// What the project wizard made of the user's choice.
enum class WizardOutcome {
    Opened,         ///< a session was put into the pass state
    NothingOpened,  ///< the choice opened nothing (refused upgrade, cancelled lock box, ...)
    Cancelled       ///< the user left the wizard: the application ends with 0
};

/// The work of a pass that needs windows, projects and the event loop. The loop decides; the
/// host does. Every operation may throw std::exception where the loop says it is reported.
class ProjectLoopHost
{
public:
    virtual ~ProjectLoopHost() = default;
    /// Makes the shared OpenGL context current at the start of a pass.
    virtual void beginPass() {}
    /// Runs the command line's command (first pass only).
    virtual void dispatch(Args::Command &command, PassState &pass) = 0;
    virtual WizardOutcome runWizard(PassState &pass) = 0;
    /// Recent projects, the dataset and the page of the command line.
    virtual void prepareSession(PassState &pass) = 0;
    virtual void runEventLoop(ProjectSession &session) = 0;
    virtual void showError(const std::string &message) = 0;
};

/// Runs passes until the user leaves the application; returns the exit code. A pass ends by
/// removing the lock it took and destroying its session, however it ends.
int runProjectLoop(Args &args, ProjectLoopHost &host);

}  // namespace Quarvex::Vindra
