/*
 * Runs an export for the export page in three steps: prepare() checks the output folder, start()
 * does the work on a worker thread, and report() turns the result into a message. prepare() and
 * report() are static and keep no state, so calling them around start() is up to the caller. The
 * job's only changing state is the running flag, set in start() and cleared just before the
 * caller's callback.
 */
#include "export/ExportJob.h"

#include "common/BackgroundRun.h"
#include "project/Project.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryFile>

namespace Quarvex::Export {

namespace {

// Looks the text up in the "ExportView" translation context and returns it unchanged when no
// translation is found. Another context name would miss the existing translations.
QString runText(const char *text)
{
    return QCoreApplication::translate("ExportView", text);
}

}  // namespace

ExportJob::ExportJob(Project &project, const ProjectSortFilter &sortFilter)
    : m_project(project)
    , m_sortFilter(sortFilter)
{
}

bool ExportJob::prepare(const ExportOptions &options, ExportPagePrompts &prompts)
{
    const QString title = runText("Export");
    QDir folder(options.outputFolder);
    if (!folder.exists()) {
        // Declining ends the run without a further message, since the user made that choice.
        if (!prompts.askYesNo(title,
                              runText("This folder does not exist. Do you want to create it ?")))
            return false;
        if (!QDir().mkpath(options.outputFolder)) {
            prompts.showInfo(title, runText("Could not create export folder."));
            return false;
        }
    }
    {
        QTemporaryFile probe(options.outputFolder + QStringLiteral("/XXXXXXX"));
        if (!probe.open()) {
            prompts.showInfo(title, runText("The export folder is not writable."));
            return false;
        }
    }
    // Hidden and system entries count too, so a folder that merely looks empty still leads to the
    // question.
    const QStringList entries
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return entries.isEmpty()
           || prompts.askYesNo(title, runText("Some files already exist in the output folder.\nDo "
                                              "you want to overwrite them?"));
}

void ExportJob::start(const ExportOptions &options, Progress *progress, QObject *context,
                      std::function<void(const ExportResult &)> done)
{
    m_running = true;
    // Unloading happens here, before the worker starts, because it changes the project; the worker
    // gets only const access.
    if (m_project.currentDataSet())
        m_project.unloadCurrentDataSet(progress);
    const Project &project = m_project;
    const ProjectSortFilter *sortFilter = &m_sortFilter;
    runOnWorker<ExportResult>(
        context,
        [&project, sortFilter, options, progress] {
            return exportData(project, sortFilter, options, progress);
        },
        [this, done = std::move(done)](ExportResult result) {
            // Cleared before the callback so that `done` already sees isRunning() as false and can
            // start another run.
            m_running = false;
            done(result);
        });
}

// The first matching case wins: a script error hides the file counts and even a failed run.
// Otherwise a canceled run with 3 files saved and 2 unlabelled images gives three lines: the
// interruption, the 3 files and the 2 images.
RunReport ExportJob::report(const ExportResult &result)
{
    if (!result.scriptError.isEmpty())
        return {RunReport::Kind::Error, QStringLiteral("Python Script Execution"),
                result.scriptError};
    // A run that did not start or lost its data lists says so instead of counting files.
    if (!result.success)
        return {RunReport::Kind::Error, runText("Export"),
                runText("The export failed. See the log for details.")};
    QStringList pieces;
    if (result.canceled)
        pieces << runText("<b>Export process interrupted.</b>");
    pieces << (result.exportedCount == 1
                   ? runText("1 file has been saved.")
                   : runText("%1 files have been saved.").arg(result.exportedCount));
    if (result.unlabelledImageCount > 0)
        pieces << runText("%1 image(s) were not exported due to being unlabelled.")
                      .arg(result.unlabelledImageCount);
    if (result.failedCount > 0)
        pieces << runText("%1 dataset(s) could not be exported due to unexpected errors.")
                      .arg(result.failedCount);
    return {RunReport::Kind::Info, runText("Export"), pieces.join(QStringLiteral("<br>"))};
}

}  // namespace Quarvex::Export
