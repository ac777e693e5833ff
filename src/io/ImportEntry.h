#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Properties.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace Dicom {
class DatasetCache;
}

namespace Import {

/// One item to bring into a project: a file, folder or DICOM location with an optional loader
/// and label map.
struct Entry
{
    /// Local file or folder, or a URL ("file", "http(s)" or "pacs" DICOM location).
    QString path;
    /// Platform loader to use; empty to let the platform choose.
    std::string ioAlgorithmId;
    /// Given to the loader when ioAlgorithmId is set.
    Properties loaderOptions;
    /// Only the image set at this position is wanted.
    std::optional<size_t> imageIndex;
    QString labelMapPath;
    /// Dataset name proposed by the creator.
    std::string name;
};

/// The image sets of an entry, each with a data-source record (file, loader, options, position)
/// that the project keeps as the dataset's source. Errors are texts for the user.
Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>>
loadEntryAsImage(const Entry &entry, std::shared_ptr<Dicom::DatasetCache> cache,
                 Progress *progress);

}  // namespace Import
}  // namespace Quarvex
