#pragma once

#include "dataset/TagType.h"
#include "network/DatasetEndpoints.h"

#include <QJsonObject>

#include <vector>

namespace Quarvex {

class DataDescriptor;
struct DataSource;
class ProjectContext;
class SharedImageSet;

namespace IO {

/// The description a server stores for a new dataset: its name, the image's metadata
/// (dimensions, spacing, modality, frames, size, pixel type, intensity mapping, grouping) and
/// the record's tag values, the i-th value under the id of `tagTypes[i]` (the tags of the
/// project the dataset is sent to, matched by position).
QJsonObject serverDatasetDescription(const DataDescriptor &record, const SharedImageSet &image,
                                     const std::vector<TagType> &tagTypes);

/// Everything the upload of a new dataset sends, or the reason it cannot be sent: a data
/// source in an external storage of `project` goes as its path (checked against the storage's
/// kind), otherwise `file` goes; `source` says how the server loads it.
Utils::Expected<Network::NewDataset, std::string>
newServerDataset(const ProjectContext &project, const DataDescriptor &record,
                 const DataSource &source, const SharedImageSet &image,
                 const std::vector<TagType> &tagTypes, QByteArray file,
                 const std::string &fileName);

}  // namespace IO
}  // namespace Quarvex
