#include "io/LocalFolderStorage.h"

#include "io/AtomicWrite.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageLoading.h"
#include "io/LocalDataCache.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QImage>

namespace Quarvex::IO {

Utils::Expected<std::unique_ptr<SharedImageSet>>
LocalFolderStorage::loadImage(const Filesystem::Url &url, const DataSource &source,
                              Network::AuthorizationProvider &authorization,
                              std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    return loadSharedImageSet(url, source, authorization, std::move(cache), progress);
}

std::unique_ptr<SharedImageSet> LocalFolderStorage::loadCachedImage(const std::string &datasetId,
                                                                    const QString &projectLocation,
                                                                    Progress *progress)
{
    return loadSharedImageSetFromLocalCache(datasetId, projectLocation, progress);
}

void LocalFolderStorage::cacheImage(const SharedImageSet &image, const std::string &datasetId,
                                    const QString &projectLocation, Progress *progress)
{
    saveSharedImageSetToLocalCache(image, datasetId, projectLocation, progress);
}

bool LocalFolderStorage::saveImage(const SharedImageSet &image, const QString &path,
                                   Progress *progress)
{
    return saveSharedImageSetToQvf(image, path, true, progress);
}

std::unique_ptr<SharedImageSet> LocalFolderStorage::loadStoredImage(const QString &path,
                                                                    Progress *progress)
{
    return loadSharedImageSetFromPath(path, QString(), nullptr, progress);
}

bool LocalFolderStorage::saveThumbnail(const QString &path, const QImage &picture)
{
    return atomicWritePng(path, picture);
}

std::unique_ptr<QImage> LocalFolderStorage::renderThumbnail(const SharedImageSet &image, int size)
{
    return generateThumbnail(image, size);
}

bool LocalFolderStorage::saveRenderedThumbnail(const SharedImageSet &image, int size,
                                               const QString &path)
{
    return writeThumbnail(image, size, path, false) != ThumbnailWrite::Failed;
}

Utils::Expected<ProjectStorage::AnnotationFrames>
LocalFolderStorage::loadAnnotations(const QString &path, uint32_t frameCount,
                                    const AnnotationTypes &types)
{
    return loadGeometricAnnotations(path, frameCount, types);
}

Utils::Expected<ProjectStorage::AnnotationFrames>
LocalFolderStorage::loadAnnotations(const Properties &tree, uint32_t frameCount,
                                    const AnnotationTypes &types)
{
    return loadGeometricAnnotations(tree, frameCount, types);
}

bool LocalFolderStorage::saveAnnotations(const AnnotationFrames &frames, const QString &path)
{
    return saveGeometricAnnotations(frames, path);
}

void LocalFolderStorage::saveAnnotations(const AnnotationFrames &frames, Properties &tree)
{
    saveGeometricAnnotations(frames, tree);
}

}  // namespace Quarvex::IO
