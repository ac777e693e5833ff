#pragma once

#include "export/ExportOptions.h"
#include "export/ExportRun.h"

#include <QString>

#include <functional>

class QObject;

namespace Quarvex {

class Progress;
class Project;
class ProjectSortFilter;

namespace Export {

/// What the export page asks of the user and shows to the user: the page answers with message
/// boxes over itself, tests with scripted answers.
class ExportPagePrompts
{
public:
    virtual ~ExportPagePrompts() = default;
    /// A question with Yes and No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    virtual void showInfo(const QString &title, const QString &text) = 0;
    virtual void showError(const QString &title, const QString &text) = 0;
};

/// How the page tells the outcome of a run.
struct RunReport
{
    enum class Kind { Info, Error };
    Kind kind = Kind::Info;
    QString title;
    QString text;
};

/// The export page's run of an export: the checks of the output folder before it, the export
/// itself on a worker thread while the page stays usable, and what the user is told after.
/// One run at a time. GUI thread; only exportData() runs on the worker.
class ExportJob final
{
public:
    /// The references outlive the job.
    ExportJob(Project &project, const ProjectSortFilter &sortFilter);

    /// The checks before a run: a missing folder is created after asking, the folder must be
    /// writable, and a folder with entries is overwritten only after asking. False when the run
    /// ends here (told to the user where it failed).
    static bool prepare(const ExportOptions &options, ExportPagePrompts &prompts);
    /// Unloads the loaded dataset (the export reads the datasets from their files) and exports
    /// on a worker; `done` gets the result on the thread of `context` unless `context` is gone
    /// by then, and the job must outlive `context`. `progress` (may be null) must outlive the
    /// run.
    void start(const ExportOptions &options, Progress *progress, QObject *context,
               std::function<void(const ExportResult &)> done);
    /// From start() until just before `done` is called.
    bool isRunning() const { return m_running; }

    /// What the user is told after a run.
    static RunReport report(const ExportResult &result);

private:
    Project &m_project;
    const ProjectSortFilter &m_sortFilter;
    bool m_running = false;
};

}  // namespace Export
}  // namespace Quarvex
