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

/// Discard, retry, or export to a chosen file, as the project's save-failure callback answers;
/// choosing to export without choosing a file asks again.
std::tuple<Project::FailureAction, std::string> answerSaveFailure(SaveFailureQuestions &questions,
                                                                  const std::string &message);

/// Saving an open project from its window: the loaded dataset, then the project file, every
/// failure collected into one text. GUI thread.
class ProjectSaving
{
public:
    /// How the loaded dataset is saved: a window writes its layers on a worker
    /// (UI::saveDataSetBehindProgress) rather than on its own thread.
    using DataSetSave = std::function<Utils::Expected<void>(DataSet &)>;

    /// Loads a record as the project's dataset; nothing is loaded when it is called.
    using DataSetReload = std::function<void(DataDescriptor &)>;

    /// `writeProjectFile` writes the project file (nothing for a server project) and tells
    /// whether it succeeded; `saveDataSet` saves the loaded dataset; `reloadDataSet` loads the
    /// stored version of a dataset whose unsaved layers the user gave up (none: they stay
    /// loaded). The project must outlive this object.
    ProjectSaving(Project &project, std::function<bool()> writeProjectFile, DataSetSave saveDataSet,
                  DataSetReload reloadDataSet = {});

    /// "Project is read-only." for a read-only project (nothing saved), else one line per failure:
    /// the dataset's save first, then the project file, which is written also after the first
    /// failed. When the user answered the save-failure question by discarding the layers or
    /// exporting them to a file, the dataset is dropped unsaved and its stored version loaded
    /// again, as the question says, so that no later save writes what was given up.
    Utils::Expected<void, std::string> save();
    /// Writes the project file after a change of the datasets; a failure is only logged.
    void writeProjectFileAfter(const char *change);

    /// Gets the text of what could not be saved and answers whether the close goes on anyway.
    using CloseAnyway = std::function<bool(const std::string &errors)>;
    /// The save before the project closes, in this order: the loaded dataset saved, then
    /// unloaded, then the project file written. When the dataset's save fails, `closeAnyway` is
    /// asked before the dataset is unloaded, so that an answer of false keeps it loaded with its
    /// changes; not when the user's last answer to the save-failure question discarded or
    /// exported the layers, which settled them, and not for a read-only dataset or one without
    /// layers, which has nothing to write. A project file that cannot be written is put to
    /// `closeAnyway` as well. A read-only project only unloads its dataset. True when the close
    /// may go on.
    bool saveForClose(const CloseAnyway &closeAnyway);

private:
    /// The loaded dataset's save; the line of save()'s text when it failed, else empty.
    std::string saveLoadedDataSet();
    /// Drops the loaded dataset unsaved and loads its record again.
    void resetGivenUpDataSet();

    Project &m_project;
    std::function<bool()> m_writeProjectFile;
    DataSetSave m_saveDataSet;
    DataSetReload m_reloadDataSet;
};

}  // namespace Quarvex::Vindra
