#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectLayers.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Url.h>

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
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

/// Reads and writes data files on explicit paths: images from files and web addresses, native
/// files, PNG thumbnails and annotation files or blocks. A project's storage hands out the one
/// it writes with (ProjectStorage::files()); io/FileStorage is the implementation. Failures are
/// Error values: Io for files that cannot be read or written, FileFormat for damaged ones.
class DataFiles
{
public:
    using AnnotationFrames = std::vector<std::vector<GeometricAnnotation>>;
    using AnnotationTypes = std::vector<ProjectLayers::GeometricAnnotationType>;
    /// The outcome of an operation that returns nothing.
    using Result = Utils::Expected<void, Error>;

    virtual ~DataFiles() = default;

    /// The image a data source names (file, folder, web address, DICOM).
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadImage(const Filesystem::Url &url, const DataSource &source,
              Network::AuthorizationProvider &authorization,
              std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
        = 0;
    /// Writes an image (or label map) as a native file through a temporary file; Refused where
    /// the project's images are not files of its own.
    virtual Result saveImage(const SharedImageSet &image, const QString &path, Progress *progress)
        = 0;
    /// The image or label map stored at path; NotFound when there is no file, else FileFormat
    /// when it cannot be read.
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadStoredImage(const QString &path, Progress *progress) = 0;

    /// Writes a PNG through a temporary file; a failure keeps an earlier picture.
    virtual Result saveThumbnail(const QString &path, const QImage &picture) = 0;
    /// A preview whose longer side is `size` pixels; null for an empty set.
    virtual std::unique_ptr<QImage> renderThumbnail(const SharedImageSet &image, int size) = 0;
    /// Renders and writes a thumbnail; fails only when rendering worked and writing did not.
    virtual Result saveRenderedThumbnail(const SharedImageSet &image, int size, const QString &path)
        = 0;

    /// The annotations of a file or a project-file block; FileFormat when they cannot be read.
    virtual Utils::Expected<AnnotationFrames, Error>
    loadAnnotations(const QString &path, uint32_t frameCount, const AnnotationTypes &types) = 0;
    virtual Utils::Expected<AnnotationFrames, Error>
    loadAnnotations(const Properties &tree, uint32_t frameCount, const AnnotationTypes &types) = 0;
    /// Writes an annotation file atomically.
    virtual Result saveAnnotations(const AnnotationFrames &frames, const QString &path) = 0;
    virtual void saveAnnotations(const AnnotationFrames &frames, Properties &tree) = 0;
};

}  // namespace Quarvex
