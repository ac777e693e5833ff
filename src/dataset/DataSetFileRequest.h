#pragma once

#include "dataset/DataSetFiles.h"
#include "dataset/DataSource.h"

#include <Quarvex/Core/Url.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class ProjectContext;
class ProjectStorage;

namespace Network {
class AuthorizationProvider;
}

/// Everything reading one record's image and label-map files needs, taken from the record on
/// its thread: the read touches neither the record nor the project, only the storage's reads,
/// so it runs on a worker. What it read is then taken by a load on the record's thread
/// (DataSet::load, DataDescriptor::loadImage) instead of reading it there. The record's own
/// image load reads through the same request.
struct DataSetFileRequest
{
    const ProjectContext *project = nullptr;  ///< for the storage's addresses and cache only
    ProjectStorage *storage = nullptr;        ///< the project's, which outlives the read
    QString datasetId;
    Filesystem::Url url;
    DataSource source;
    std::shared_ptr<Network::AuthorizationProvider> authorization;
    bool readImage = true;  ///< false: only the label maps are read
    /// The record's windowing is not set: the automatic window of the image is worked out with
    /// the read.
    bool workOutWindow = false;
    /// A server record's files: the image is downloaded unless the storage's cache holds it
    /// (the load reads it there), the label maps through the storage. The reading thread holds
    /// a transfer handle.
    bool fromServer = false;
    std::vector<std::pair<QString, QString>> labelMaps;  ///< layer id, file (empty: a server's)

    /// The record's image alone, as its load reads it (the cache, else the data source).
    static DataSetFileRequest imageOf(const DataDescriptor &record);
    /// The request for the record's image and the label maps of every label-map layer, or of
    /// the one layer `layerId` names; nothing when its files cannot be read ahead: files of a
    /// project folder can, data on an annotation server is loaded directly. Record's thread.
    static std::optional<DataSetFileRequest> of(const ProjectContext &project,
                                                const DataDescriptor &descriptor,
                                                const std::optional<QString> &layerId = {});
    /// A server record's image (unless `withImage` is false) and the label map of the layer
    /// `layerId` (none when empty), downloaded by read(). Record's thread.
    static DataSetFileRequest fromServerRecord(const DataDescriptor &descriptor,
                                               const QString &layerId, bool withImage);

    /// Reads the files (any thread) under a task titled `title`, and works out what the load
    /// derives from them alone: the automatic window of the image, and the value range of each
    /// frame of the label maps (kept with their histogram component). Once the tasks of `progress`
    /// are cancelled the loaders stop where they look and the rest is not read: the files then
    /// hold what was read and say so. Never throws: an image whose read failed is missing (the
    /// log keeps why), and a load then says that it could not be loaded.
    DataSetFiles read(Progress &progress, const std::string &title) const;
};

}  // namespace Quarvex
