#include "tools/propagation/RecordFiles.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSetFileRequest.h"
#include "dataset/ProjectContext.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Core/Progress.h>

#include <optional>
#include <utility>

namespace Quarvex {

std::optional<DataSetFiles> readRecordFiles(const ProgressRunner &runner, const Project &project,
                                            const RecordFilesRequest &request)
{
    if (!request.record)
        return DataSetFiles();
    std::optional<DataSetFileRequest> read
        = DataSetFileRequest::of(project, *request.record, request.layerId);
    if (read) {
        read->readImage = request.withImage;
    } else if (static_cast<const ProjectContext &>(project).isRemoteProject()) {
        // A server's files are downloaded here too, so that the window is drawn and the
        // download can be cancelled meanwhile.
        read = DataSetFileRequest::fromServerRecord(*request.record, request.layerId,
                                                    request.withImage);
    } else {
        return DataSetFiles();
    }
    // Handed back when the runner returns, which is after the worker has ended.
    DataSetFiles files;
    const auto work = [&](Progress &progress) {
        std::optional<Network::TransferHandleScope> transfers;
        if (read->fromServer)
            transfers.emplace();
        files = read->read(progress, request.title);
    };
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
