#pragma once

#include "project/Project.h"

#include <Quarvex/Core/Expected.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace Quarvex::Vindra {

/// The questions put to the user when the layers of a dataset cannot be saved; the main window
/// answers them with a message box and a file dialog.
class SaveFailureQuestions
{
public:
    enum class Choice { Discard, Export, Retry };

    virtual ~SaveFailureQuestions() = default;
    /// Shows the failure; a question closed without a choice answers Retry.
    virtual Choice askAfterSaveFailure(const std::string &message) = 0;
    /// The file to export the unsaved layers to; nothing when the user chose none.
    virtual std::optional<std::string> chooseExportFile() = 0;
};

/// Saving an open project from its window: the loaded dataset, then the project file, every
/// failure collected into one text; and the answer to the project's save-failure callback.
/// GUI thread.
class ProjectSaving
{
public:
    /// How the loaded dataset is saved: DataSet::save() or the same with its writes elsewhere.
    using DataSetSave = std::function<Utils::Expected<void>(DataSet &)>;

    /// `writeProjectFile` writes the project file (nothing for a server project) and tells
    /// whether it succeeded; `saveDataSet` saves the loaded dataset (DataSet::save() when
    /// empty). The project and the questions must outlive this object.
    ProjectSaving(Project &project, std::function<bool()> writeProjectFile,
                  SaveFailureQuestions &questions, DataSetSave saveDataSet = {});

    /// "Project is read-only." for a read-only project (nothing saved), else one line per failure:
    /// the dataset's save first, then the project file, which is written also after the first
    /// failed.
    Utils::Expected<void, std::string> save();
    /// Writes the project file after a change of the datasets; a failure is only logged.
    void writeProjectFileAfter(const char *change);
    /// Discard, retry, or export to a chosen file; choosing to export without choosing a file
    /// asks again.
    std::tuple<Project::FailureAction, std::string> answerFailure(const std::string &message);

private:
    Project &m_project;
    std::function<bool()> m_writeProjectFile;
    SaveFailureQuestions &m_questions;
    DataSetSave m_saveDataSet;
};

}  // namespace Quarvex::Vindra
