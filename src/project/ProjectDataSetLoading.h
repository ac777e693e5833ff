#pragma once

#include <Quarvex/Core/Expected.h>

#include <memory>
#include <optional>
#include <string>

namespace Quarvex {

class DataDescriptor;
class DataSet;
class Progress;
class Project;

/// The project's slot for its one loaded dataset: loading, switching, installing and handing
/// out datasets, always announcing a dataset before it leaves. GUI thread.
class ProjectDataSetLoading
{
public:
    static bool unloadCurrentDataSet(Project &project, Progress *progress);
    static void setCurrentDataSet(Project &project, std::unique_ptr<DataSet> dataSet);
    static std::unique_ptr<DataSet> takeCurrentDataSet(Project &project);

    /// Unloads the current dataset without saving, loads the descriptor's dataset and makes it
    /// current. A dataset the project's data types no longer accept is refused and kept.
    static Utils::Expected<DataSet *, std::string>
    loadDataSet(Project &project, DataDescriptor &descriptor, Progress *progress);

    /// Saves the current dataset (failures go through the project's failure callback), then
    /// loads the descriptor's dataset. Returns the error to show, nothing on success or when
    /// the user cancelled.
    static std::optional<std::string> switchDataSet(Project &project, DataDescriptor &descriptor,
                                                    Progress *progress);
};

}  // namespace Quarvex
