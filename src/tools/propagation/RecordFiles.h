#pragma once

#include "dataset/DataSetFiles.h"
#include "tools/framework/ToolLogic.h"

#include <QString>

#include <optional>
#include <string>

namespace Quarvex {

class DataDescriptor;
class Project;

/// What the tools that show another dataset of the project read of it: its image (unless
/// `withImage` is false) and the label map of the layer `layerId`.
struct RecordFilesRequest
{
    const DataDescriptor *record = nullptr;
    QString layerId;
    bool withImage = true;
    std::string title;  ///< what the progress box says meanwhile
};

/// Reads the files `request` names through `runner` (an empty runner reads them here), for a
/// load on the GUI thread to take: a project folder's files, or a server's image (unless its
/// cache has it) and label map, downloaded there. Empty files when they cannot be read ahead
/// (the load reads them itself); nothing when the user cancelled the read. GUI thread.
std::optional<DataSetFiles> readRecordFiles(const ProgressRunner &runner, const Project &project,
                                            const RecordFilesRequest &request);

}  // namespace Quarvex
