/*
 * Maps a project's datasets, layers and thumbnails to fixed paths below the project folder and
 * reads and writes the files there. The path methods compose names without checking that a file
 * exists; the load and save methods start from them and leave the file formats to m_files. Saving
 * with hasData false deletes the stored file, so having nothing is stored as having no file, and
 * loading reads that back as an empty result instead of an error.
 */
#include "io/LocalFolderStorage.h"

#include "common/QFormat.h"
#include "dataset/DataSource.h"
#include "dataset/ProjectContext.h"
#include "io/AtomicWrite.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace Quarvex::IO {

// With project folder /p and dataset 7, an empty path becomes /p/data/7.qvf, an address with a
// scheme is returned unchanged, and ../raw/a.mhd is joined to /p and normalised to /raw/a.mhd. An
// absolute path is used without the project folder.
Filesystem::Url LocalFolderStorage::dataSourceUrl(const ProjectContext &project,
                                                  const QString &datasetId,
                                                  const DataSource &source) const
{
    const std::string projectPath = project.projectPath().toStdString();
    const std::string &path = source.path;
    if (path.empty())
        return Filesystem::Url::fromLocalFile(
            Filesystem::Path(projectPath + "/data/" + datasetId.toStdString() + ".qvf"));
    Filesystem::Url url(path);
    // Tested before the path is treated as a file, or a server address would be joined to the
    // project folder as a relative path.
    if (!url.scheme().empty())
        return url;
    Filesystem::Path file(path);
    if (file.isRelative())
        file = Filesystem::Path(projectPath) / file;
    file.makeNormalized();
    return Filesystem::Url::fromLocalFile(file);
}

QString LocalFolderStorage::datasetThumbnailPath(const ProjectContext &project,
                                                 const QString &datasetId) const
{
    return project.projectPath() + QStringLiteral("/thumbnails/data/") + datasetId
           + QStringLiteral(".png");
}

// One folder per layer, one file per dataset. Loading, saving and setting aside all take their
// path from here, so another pattern would leave label maps already stored unread.
QString LocalFolderStorage::labelMapPath(const ProjectContext &project, const QString &layerId,
                                         const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/labels/{}/{}.qvf"), project.projectPath(), layerId,
                        datasetId);
}

// Built from the same two ids as labelMapPath(), so saveLabelMap() can write or delete both files
// together.
QString LocalFolderStorage::labelMapThumbnailPath(const ProjectContext &project,
                                                  const QString &layerId,
                                                  const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/thumbnails/labels/{}/{}.png"), project.projectPath(),
                        layerId, datasetId);
}

QString LocalFolderStorage::annotationsPath(const ProjectContext &project, const QString &layerId,
                                            const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/geometricAnnotations/{}/{}.txt"), project.projectPath(),
                        layerId, datasetId);
}

ProjectStorage::Result LocalFolderStorage::writeProjectFile(const ProjectContext &project,
                                                            const Properties &root)
{
    const QString folder = project.projectPath();
    const QString path = QDir(folder).absolutePath() + QStringLiteral("/project.xml");
    // mkpath() also succeeds for a folder that exists. The tests run left to right, so nothing is
    // written unless the folder is there, and all three failures give the same error.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir() || !atomicWrite(path, root))
        return makeError(Error::Code::Io, "Could not write the project file " + path.toStdString());
    return {};
}

QString LocalFolderStorage::saveFailureHint(const QString &projectLocation) const
{
    // Starts with a blank, ready to follow a failure message. Escaping keeps characters such as &
    // in a folder name from being read as markup where the text is shown as HTML.
    return fmt::qformat(QStringLiteral(" Please check that project folder {} is writable and "
                                       "there is enough free space available on the device."),
                        projectLocation.toHtmlEscaped());
}

std::unique_ptr<SharedImageSet>
LocalFolderStorage::loadCachedDatasetImage(const ProjectContext &, const QString &, Progress *)
{
    return nullptr;  // the folder holds the data itself
}

// Refuses any version number, since each save writes to the same path and older states are not
// kept.
Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
LocalFolderStorage::loadLabelMapVersion(const ProjectContext &, const QString &, const QString &,
                                        int32_t, Progress *)
{
    return makeError(Error::Code::NotFound, "A project folder keeps only the current label map");
}

ProjectStorage::Result LocalFolderStorage::saveDatasetThumbnail(const ProjectContext &project,
                                                                const QString &datasetId,
                                                                const QImage &picture)
{
    return m_files.saveThumbnail(datasetThumbnailPath(project, datasetId), picture);
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
LocalFolderStorage::loadLabelMap(const ProjectContext &project, const QString &layerId,
                                 const QString &datasetId, Progress *progress)
{
    // No file is a layer without a label map yet; an unreadable one starts empty as well (the
    // dataset keeps the file aside before it writes over it), and the log says why.
    auto labelMap = m_files.loadStoredImage(labelMapPath(project, layerId, datasetId), progress);
    // A missing file is an ordinary case and is not logged. Both kinds of failure end as success
    // with a null pointer, so callers have to test the pointer as well as the result.
    if (!labelMap) {
        if (labelMap.error().code != Error::Code::NotFound)
            QVX_LOG_WARN("DataSet", "{}", labelMap.error().message);
        return std::unique_ptr<SharedImageSet>();
    }
    return labelMap;
}

ProjectStorage::Result
LocalFolderStorage::saveLabelMap(const ProjectContext &project, const QString &layerId,
                                 const QString &datasetId, const SharedImageSet &labelMap,
                                 bool hasData, const std::string &, Progress *progress)
{
    const QString path = labelMapPath(project, layerId, datasetId);
    const QString thumbnail = labelMapThumbnailPath(project, layerId, datasetId);
    // The thumbnail goes with the label map, so both are removed. The results are not looked at,
    // hence clearing a label map that was never stored succeeds too.
    if (!hasData) {
        QFile::remove(thumbnail);
        QFile::remove(path);
        return {};
    }
    // This result alone is returned. The thumbnail is tried in either case and its failure is just
    // logged, since the label map does not depend on it.
    Result written = m_files.saveImage(labelMap, path, progress);
    if (!m_files.saveRenderedThumbnail(labelMap, kLabelThumbnailSize, thumbnail))
        QVX_LOG_WARN("", "Could not write the label-map thumbnail {}", thumbnail.toStdString());
    return written;
}

ProjectStorage::Result LocalFolderStorage::keepIncompatibleLabelMap(const ProjectContext &project,
                                                                    const QString &layerId,
                                                                    const QString &datasetId)
{
    const QString path = labelMapPath(project, layerId, datasetId);
    const QString backup = path + QStringLiteral(".incompatible");
    // Nothing stored means nothing to keep, which counts as success.
    if (!QFileInfo(path).isFile())
        return {};
    // QFile::rename() does not overwrite, so an earlier backup has to go first. Just the latest
    // one is kept, as D.qvf.incompatible beside D.qvf.
    QFile::remove(backup);
    if (QFile::rename(path, backup))
        return {};
    QVX_LOG_ERROR("Vindra.DataSet", "Could not keep the incompatible label map {} as {}",
                  path.toStdString(), backup.toStdString());
    return makeError(Error::Code::Io, "Could not keep the incompatible label map "
                                          + path.toStdString() + " as " + backup.toStdString());
}

std::optional<ProjectStorage::AnnotationFrames>
LocalFolderStorage::loadLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                         const QString &datasetId, uint32_t frameCount,
                                         const AnnotationTypes &types)
{
    const QString path = annotationsPath(project, layerId, datasetId);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto frames = m_files.loadAnnotations(path, frameCount, types);
    // No value stands for both a missing and an unreadable file; only the log tells them apart.
    if (!frames) {
        QVX_LOG_ERROR("", "Could not load {}: {}", path.toStdString(), frames.error().message);
        return std::nullopt;
    }
    return std::move(frames).value();
}

ProjectStorage::Result LocalFolderStorage::saveLayerAnnotations(const ProjectContext &project,
                                                                const QString &layerId,
                                                                const QString &datasetId,
                                                                const AnnotationFrames &frames,
                                                                bool hasData, const std::string &)
{
    const QString path = annotationsPath(project, layerId, datasetId);
    // Empty annotations are stored as no file, which loadLayerAnnotations() reads back as no
    // value.
    if (!hasData) {
        QFile::remove(path);
        return {};
    }
    return m_files.saveAnnotations(frames, path);
}

}  // namespace Quarvex::IO
