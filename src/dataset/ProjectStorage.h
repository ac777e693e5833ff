#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectLayers.h"
#include "dataset/ThumbnailSizes.h"

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Url.h>

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

struct DataSource;
class Progress;
class Properties;
class SharedImageSet;
namespace Dicom {
class DatasetCache;
}
namespace Network {
class AuthorizationProvider;
}

/// The port through which dataset records and loaded datasets read and write their files:
/// images, the local cache of server data, label maps, annotations and thumbnails. The records
/// decide what to store where; the storage does the file work. The project supplies it through
/// ProjectContext::storage(); io/LocalFolderStorage is the implementation on files.
class ProjectStorage
{
public:
    using AnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;
    using AnnotationTypes = std::vector<ProjectLayers::GeometricAnnotationType>;

    virtual ~ProjectStorage() = default;

    /// The image a data source names (file, folder, web address, DICOM); the error text else.
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>>
    loadImage(const Filesystem::Url &url, const DataSource &source,
              Network::AuthorizationProvider &authorization,
              std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
        = 0;
    /// The cached copy of a server dataset's image, or null.
    virtual std::unique_ptr<SharedImageSet> loadCachedImage(const std::string &datasetId,
                                                            const QString &projectLocation,
                                                            Progress *progress)
        = 0;
    /// Keeps a downloaded server image in the local cache; failures are logged only.
    virtual void cacheImage(const SharedImageSet &image, const std::string &datasetId,
                            const QString &projectLocation, Progress *progress)
        = 0;
    /// Writes an image (or label map) as a native file through a temporary file.
    virtual bool saveImage(const SharedImageSet &image, const QString &path, Progress *progress)
        = 0;
    /// The image or label map stored at path; null when it cannot be read.
    virtual std::unique_ptr<SharedImageSet> loadStoredImage(const QString &path, Progress *progress)
        = 0;

    /// Writes a PNG through a temporary file; false keeps an earlier picture.
    virtual bool saveThumbnail(const QString &path, const QImage &picture) = 0;
    /// A preview whose longer side is `size` pixels; null for an empty set.
    virtual std::unique_ptr<QImage> renderThumbnail(const SharedImageSet &image, int size) = 0;
    /// Renders and writes a thumbnail; false only when rendering worked and writing did not.
    virtual bool saveRenderedThumbnail(const SharedImageSet &image, int size, const QString &path)
        = 0;

    virtual Utils::Expected<AnnotationFrames>
    loadAnnotations(const QString &path, uint32_t frameCount, const AnnotationTypes &types) = 0;
    virtual Utils::Expected<AnnotationFrames>
    loadAnnotations(const Properties &tree, uint32_t frameCount, const AnnotationTypes &types) = 0;
    /// Writes an annotation file atomically; false when it could not be written.
    virtual bool saveAnnotations(const AnnotationFrames &frames, const QString &path) = 0;
    virtual void saveAnnotations(const AnnotationFrames &frames, Properties &tree) = 0;
};

}  // namespace Quarvex
