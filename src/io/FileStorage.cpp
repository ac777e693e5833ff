/*
 * Adapts the free functions for loading, writing and thumbnails to the DataFiles interface,
 * turning their bools, null pointers and plain error texts into a typed Error. Loads choose the
 * error code here, while writes to a path share one helper that names the path in its message.
 * Nothing is kept between calls, so no call has to come before another.
 */
#include "io/FileStorage.h"

#include "io/AtomicWrite.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QFileInfo>
#include <QImage>

namespace Quarvex::IO {

namespace {

/// A file written, or an Io error naming it.
DataFiles::Result written(bool done, const QString &path)
{
    // A default-constructed result means success.
    if (done)
        return {};
    return makeError(Error::Code::Io, "Could not write " + path.toStdString());
}

}  // namespace

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
FileStorage::loadImage(const Filesystem::Url &url, const DataSource &source,
                       Network::AuthorizationProvider &authorization,
                       std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress)
{
    auto image = loadSharedImageSet(url, source, authorization, std::move(cache), progress);
    // The loader reports plain text, so a failed download, a missing loader and an unreadable file
    // can no longer be told apart here and share one code.
    if (!image)
        return makeError(Error::Code::Failed, std::move(image).error());
    return std::move(image).value();
}

DataFiles::Result FileStorage::saveImage(const SharedImageSet &image, const QString &path,
                                         Progress *progress)
{
    return written(saveSharedImageSetToQvf(image, path, true, progress), path);
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
FileStorage::loadStoredImage(const QString &path, Progress *progress)
{
    // The loader below returns null both for a missing file and for one it cannot read. Checking
    // first is what separates NotFound from FileFormat.
    if (!QFileInfo::exists(path))
        return makeError(Error::Code::NotFound, "There is no file " + path.toStdString());
    // The empty sub-id selects the first image when the file holds several.
    auto image = loadSharedImageSetFromPath(path, QString(), nullptr, progress);
    if (!image)
        return makeError(Error::Code::FileFormat,
                         "The file " + path.toStdString() + " cannot be read");
    return image;
}

DataFiles::Result FileStorage::saveThumbnail(const QString &path, const QImage &picture)
{
    return written(atomicWritePng(path, picture), path);
}

std::unique_ptr<QImage> FileStorage::renderThumbnail(const SharedImageSet &image, int size)
{
    return generateThumbnail(image, size);
}

DataFiles::Result FileStorage::saveRenderedThumbnail(const SharedImageSet &image, int size,
                                                     const QString &path)
{
    // Only Failed becomes an error; whatever else writeThumbnail returns counts as success.
    return written(writeThumbnail(image, size, path, false) != ThumbnailWrite::Failed, path);
}

Utils::Expected<DataFiles::AnnotationFrames, Error>
FileStorage::loadAnnotations(const QString &path, uint32_t frameCount, const AnnotationTypes &types)
{
    auto frames = loadGeometricAnnotations(path, frameCount, types);
    // Each failure of the reader, from an unreadable tree to a wrong point count, arrives as text
    // and gets the same code.
    if (!frames)
        return makeError(Error::Code::FileFormat, std::move(frames).error());
    return std::move(frames).value();
}

Utils::Expected<DataFiles::AnnotationFrames, Error>
FileStorage::loadAnnotations(const Properties &tree, uint32_t frameCount,
                             const AnnotationTypes &types)
{
    auto frames = loadGeometricAnnotations(tree, frameCount, types);
    if (!frames)
        return makeError(Error::Code::FileFormat, std::move(frames).error());
    return std::move(frames).value();
}

DataFiles::Result FileStorage::saveAnnotations(const AnnotationFrames &frames, const QString &path)
{
    return written(saveGeometricAnnotations(frames, path), path);
}

void FileStorage::saveAnnotations(const AnnotationFrames &frames, Properties &tree)
{
    // Only fills the tree in memory, so there is no write to report on.
    saveGeometricAnnotations(frames, tree);
}

}  // namespace Quarvex::IO
