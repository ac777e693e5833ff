#include "io/FileStorage.h"

#include "io/AtomicWrite.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QImage>

namespace Quarvex::IO {

Utils::Expected<std::unique_ptr<SharedImageSet>>
FileStorage::loadImage(const Filesystem::Url &url, const DataSource &source,
                       Network::AuthorizationProvider &authorization,
                       std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    return loadSharedImageSet(url, source, authorization, std::move(cache), progress);
}

bool FileStorage::saveImage(const SharedImageSet &image, const QString &path, Progress *progress)
{
    return saveSharedImageSetToQvf(image, path, true, progress);
}

std::unique_ptr<SharedImageSet> FileStorage::loadStoredImage(const QString &path,
                                                             Progress *progress)
{
    return loadSharedImageSetFromPath(path, QString(), nullptr, progress);
}

bool FileStorage::saveThumbnail(const QString &path, const QImage &picture)
{
    return atomicWritePng(path, picture);
}

std::unique_ptr<QImage> FileStorage::renderThumbnail(const SharedImageSet &image, int size)
{
    return generateThumbnail(image, size);
}

bool FileStorage::saveRenderedThumbnail(const SharedImageSet &image, int size, const QString &path)
{
    return writeThumbnail(image, size, path, false) != ThumbnailWrite::Failed;
}

Utils::Expected<ProjectStorage::AnnotationFrames>
FileStorage::loadAnnotations(const QString &path, uint32_t frameCount, const AnnotationTypes &types)
{
    return loadGeometricAnnotations(path, frameCount, types);
}

Utils::Expected<ProjectStorage::AnnotationFrames>
FileStorage::loadAnnotations(const Properties &tree, uint32_t frameCount,
                             const AnnotationTypes &types)
{
    return loadGeometricAnnotations(tree, frameCount, types);
}

bool FileStorage::saveAnnotations(const AnnotationFrames &frames, const QString &path)
{
    return saveGeometricAnnotations(frames, path);
}

void FileStorage::saveAnnotations(const AnnotationFrames &frames, Properties &tree)
{
    saveGeometricAnnotations(frames, tree);
}

}  // namespace Quarvex::IO
