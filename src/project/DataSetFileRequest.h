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
class Project;
class ProjectStorage;

namespace Network {
class AuthorizationProvider;
}

/// Everything reading one record's image and label-map files needs, taken from the record on
/// the GUI thread: the read touches neither the record nor the project, only the storage's file
/// primitives, so it runs on a worker. Its files are then taken by a load on the GUI thread
/// (DataSet::load, DataDescriptor::loadImage) instead of reading them there.
struct DataSetFileRequest
{
    QString datasetId;
    Filesystem::Url url;
    DataSource source;
    std::shared_ptr<Network::AuthorizationProvider> authorization;
    ProjectStorage *storage = nullptr;  ///< the project's, which outlives the read
    bool readImage = true;              ///< false: only the label maps are read
    /// The record's windowing is not set: the automatic window of the image is worked out with
    /// the read.
    bool workOutWindow = false;
    std::vector<std::pair<QString, QString>> labelMaps;  ///< layer id, file

    /// The request for the record's image and the label maps of every label-map layer, or of
    /// the one layer `layerId` names; nothing when its files cannot be read ahead: files of a
    /// project folder can, data on an annotation server is loaded directly. GUI thread.
    static std::optional<DataSetFileRequest> of(const Project &project,
                                                const DataDescriptor &descriptor,
                                                const std::optional<QString> &layerId = {});

    /// Reads the files (any thread) under a task titled `title`, and works out what the load
    /// derives from them alone: the automatic window of the image, and the value range of each
    /// frame of the label maps (kept with their histogram component). Once the tasks of `progress`
    /// are cancelled the loaders stop where they look and the rest is not read: the files then
    /// hold what was read and say so. Never throws: an image whose read failed is missing (the
    /// log keeps why), and a load then says that it could not be loaded.
    DataSetFiles read(Progress &progress, const std::string &title) const;
};

}  // namespace Quarvex
