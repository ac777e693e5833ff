/*
 * Declares the DataFiles implementation that works on paths, addresses and trees handed in by the
 * caller. Loads return the data or an Error inside an Expected, and writes to a path return a
 * Result.
 */
#pragma once

#include "dataset/DataFiles.h"

namespace Quarvex::IO {

/// The file work both project storages share: images from files and web addresses, native
/// files, thumbnails and annotation files on explicit paths. Holds no state; safe on any thread.
class FileStorage : public DataFiles
{
public:
    // `source` can name the loader and its options, and its image index picks one image set when
    // the address yields several.
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadImage(const Filesystem::Url &url, const DataSource &source,
              Network::AuthorizationProvider &authorization,
              std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress) override;
    Result saveImage(const SharedImageSet &image, const QString &path, Progress *progress) override;
    // Reports NotFound for a missing file and FileFormat for one that exists but yields no image.
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadStoredImage(const QString &path, Progress *progress) override;
    Result saveThumbnail(const QString &path, const QImage &picture) override;
    std::unique_ptr<QImage> renderThumbnail(const SharedImageSet &image, int size) override;
    Result saveRenderedThumbnail(const SharedImageSet &image, int size,
                                 const QString &path) override;
    // `types` must be the layer's own list, because the stored type numbers are positions in it.
    Utils::Expected<AnnotationFrames, Error> loadAnnotations(const QString &path,
                                                             uint32_t frameCount,
                                                             const AnnotationTypes &types) override;
    Utils::Expected<AnnotationFrames, Error> loadAnnotations(const Properties &tree,
                                                             uint32_t frameCount,
                                                             const AnnotationTypes &types) override;
    Result saveAnnotations(const AnnotationFrames &frames, const QString &path) override;
    // Returns nothing because the tree is only filled in memory.
    void saveAnnotations(const AnnotationFrames &frames, Properties &tree) override;
};

}  // namespace Quarvex::IO
