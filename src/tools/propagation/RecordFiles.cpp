#include "tools/propagation/RecordFiles.h"

#include "project/DataSetFileRequest.h"

#include <Quarvex/Core/Progress.h>

namespace Quarvex {

std::optional<DataSetFiles> readRecordFiles(const ProgressRunner &runner, const Project &project,
                                            const RecordFilesRequest &request)
{
    if (!request.record)
        return DataSetFiles();
    std::optional<DataSetFileRequest> read
        = DataSetFileRequest::of(project, *request.record, request.layerId);
    if (!read)
        return DataSetFiles();
    read->readImage = request.withImage;
    // Handed back when the runner returns, which is after the worker has ended.
    DataSetFiles files;
    const auto work = [&](Progress &progress) { files = read->read(progress, request.title); };
    if (runner) {
        runner(work);
    } else {
        Progress here;
        work(here);
    }
    if (files.canceled)
        return std::nullopt;
    return files;
}

}  // namespace Quarvex
