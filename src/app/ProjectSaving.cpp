#include "app/ProjectSaving.h"

#include "app/StartupSteps.h"
#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"

#include <Quarvex/Core/Log.h>

#include <fmt/format.h>

#include <atomic>
#include <utility>

namespace Quarvex::Vindra {

namespace {

const char *const kProjectFileError = "Error when serializing project to file\n";

/// While it lives, notes the user's answers to the project's save-failure question; the
/// project's own callback asks, and is put back at the end.
class FailureAnswers
{
public:
    explicit FailureAnswers(Project &project)
        : m_project(project)
        , m_asks(project.failureCallback())
    {
        if (!m_asks)
            return;
        m_project.setFailureCallback([this](std::string message) {
            auto answer = m_asks(std::move(message));
            m_givenUp = std::get<0>(answer) != Project::FailureAction::Retry;
            return answer;
        });
    }
    ~FailureAnswers() { m_project.setFailureCallback(std::move(m_asks)); }
    FailureAnswers(const FailureAnswers &) = delete;
    FailureAnswers &operator=(const FailureAnswers &) = delete;

    /// Whether the last answer gave the unsaved layers up: discarded, or exported to a file.
    bool givenUp() const { return m_givenUp; }

private:
    Project &m_project;
    Project::FailureCallback m_asks;
    /// The question may be put on the thread that writes the layers.
    std::atomic<bool> m_givenUp{false};
};

}  // namespace

ProjectSaving::ProjectSaving(Project &project, std::function<bool()> writeProjectFile,
                             DataSetSave saveDataSet, DataSetReload reloadDataSet)
    : m_project(project)
    , m_writeProjectFile(std::move(writeProjectFile))
    , m_saveDataSet(std::move(saveDataSet))
    , m_reloadDataSet(std::move(reloadDataSet))
{
}

Utils::Expected<void, std::string> ProjectSaving::save()
{
    if (m_project.isReadOnly())
        return Utils::makeUnexpected(std::string("Project is read-only."));
    std::string errors;
    {
        const FailureAnswers answers(m_project);
        errors = saveLoadedDataSet();
        if (!errors.empty() && answers.givenUp())
            resetGivenUpDataSet();
    }
    if (!m_writeProjectFile())
        errors += kProjectFileError;
    if (!errors.empty())
        return Utils::makeUnexpected(std::move(errors));
    return {};
}

std::string ProjectSaving::saveLoadedDataSet()
{
    DataSet *dataSet = m_project.currentDataSet();
    if (!dataSet)
        return {};
    auto saved = m_saveDataSet(*dataSet);
    if (saved)
        return {};
    return fmt::format("Error when saving data: {}. Error: {}.\n",
                       dataSet->descriptor().name().toStdString(), saved.error());
}

void ProjectSaving::resetGivenUpDataSet()
{
    // Left loaded, the layers given up would be written by the next save of the dataset (a
    // switch, the close), or asked about again.
    DataSet *loaded = m_project.currentDataSet();
    if (!loaded || !m_reloadDataSet)
        return;
    DataDescriptor &record = loaded->descriptor();
    QVX_LOG_INFO(kLogCategory, "Loading dataset {} again without the layers given up",
                 record.identifier().toStdString());
    m_project.unloadCurrentDataSet(nullptr);
    m_reloadDataSet(record);
}

bool ProjectSaving::saveForClose(const CloseAnyway &closeAnyway)
{
    if (!m_project.isReadOnly()) {
        const FailureAnswers answers(m_project);
        // A read-only record, or a dataset without layers, has nothing its save would write;
        // the save reports (and logs) that as an error, but closing loses nothing of it.
        const DataSet *loaded = m_project.currentDataSet();
        const bool nothingToWrite
            = loaded
              && (loaded->descriptor().readonly()
                  || (loaded->pixelwiseLayerCount() == 0 && loaded->geometricLayerCount() == 0));
        std::string failed = saveLoadedDataSet();
        if (nothingToWrite)
            failed.clear();
        if (!failed.empty() && answers.givenUp()) {
            // The user has decided about these layers already; nothing more to ask.
            QVX_LOG_WARN(kLogCategory, "Closing without the layers given up: {}", failed);
        } else if (!failed.empty() && !closeAnyway(failed)) {
            // Asked while the dataset is still loaded: kept open, nothing of it is lost.
            return false;
        }
    }
    m_project.unloadCurrentDataSet(nullptr);
    if (m_project.isReadOnly())
        return true;
    return m_writeProjectFile() || closeAnyway(kProjectFileError);
}

void ProjectSaving::writeProjectFileAfter(const char *change)
{
    if (!m_writeProjectFile())
        QVX_LOG_ERROR(kLogCategory, "Could not write the project file after {}", change);
}

std::tuple<Project::FailureAction, std::string> answerSaveFailure(SaveFailureQuestions &questions,
                                                                  const std::string &message)
{
    // The save that failed goes on with its dataset once answered, whichever thread asked.
    const QuestionMidOperation asking;
    for (;;) {
        switch (questions.askAfterSaveFailure(message)) {
        case SaveFailureQuestions::Choice::Discard:
            return {Project::FailureAction::Discard, {}};
        case SaveFailureQuestions::Choice::Retry:
            return {Project::FailureAction::Retry, {}};
        case SaveFailureQuestions::Choice::Export:
            if (auto file = questions.chooseExportFile(); file && !file->empty())
                return {Project::FailureAction::Export, std::move(*file)};
            break;
        }
    }
}

}  // namespace Quarvex::Vindra
