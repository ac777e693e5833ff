#pragma once

#include <Quarvex/Core/Error.h>

#include <memory>
#include <optional>
#include <string>

namespace Quarvex {

class DataDescriptor;
class DataSet;
struct DataSetFiles;
class Progress;
class CurrentDataSetSlot;
class Project;

/// Loading, switching and handing out the dataset in a project's slot. GUI thread.
class ProjectDataSetLoading
{
public:
    /// Hands the dataset out, announced as leaving and cut off from the receivers of its edit
    /// signals.
    static std::unique_ptr<DataSet> takeCurrentDataSet(CurrentDataSetSlot &slot);

    /// Unloads the current dataset without saving, loads the descriptor's dataset and makes it
    /// current. A dataset the project's data types no longer accept is refused and kept. Files
    /// read ahead are taken where they still match the record.
    static Utils::Expected<DataSet *, std::string>
    loadDataSet(const Project &project, CurrentDataSetSlot &slot, DataDescriptor &descriptor,
                Progress *progress, DataSetFiles *readAhead = nullptr);

    /// Saves the current dataset (failures go through the project's failure callback), then
    /// loads the descriptor's dataset with the files read ahead. A server's requests (the
    /// uploads, the lock) go from a worker while the event loop turns behind the caller's
    /// progress window. A cancelled load is
    /// Error::Code::Cancelled (nothing to show); any other failure carries the text to show.
    static Utils::Expected<void, Error> switchDataSet(Project &project, DataDescriptor &descriptor,
                                                      Progress *progress,
                                                      DataSetFiles *readAhead = nullptr);
};

}  // namespace Quarvex
