#include "common/QFormat.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

namespace Quarvex {

namespace {

uint32_t recordFrameCount(const DataDescriptor &descriptor)
{
    return static_cast<uint32_t>(std::max(0, descriptor.imageMetadata().images));
}

}  // namespace

QString DataDescriptor::thumbnailPath() const
{
    if (m_project.isRemoteProject())
        return fmt::qformat(QStringLiteral("{}/datasets/{}/thumbnail"), m_project.projectPath(),
                            m_identifier);
    return m_project.projectPath() + QStringLiteral("/thumbnails/data/") + m_identifier
           + QStringLiteral(".png");
}

QString DataDescriptor::PixelwiseData::thumbnailPath() const
{
    const ProjectContext &project = descriptor().project();
    if (project.isRemoteProject())
        return fmt::qformat(QStringLiteral("{}/datasets/{}/layers/{}/thumbnail"),
                            project.projectPath(), descriptor().identifier(), projectId());
    return fmt::qformat(QStringLiteral("{}/thumbnails/labels/{}/{}.png"), project.projectPath(),
                        projectId(), descriptor().identifier());
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
DataDescriptor::PixelwiseData::loadLabelMap(Progress *progress) const
{
    if (descriptor().project().isRemoteProject()) {
        // The server client has no label-map download yet: nothing is requested.
        const std::string reason = Utils::notAvailableForServerProjects("Downloading label maps");
        QVX_LOG_ERROR("", "{} (dataset {})", reason, descriptor().identifier());
        return Utils::makeUnexpected(reason + ".");
    }
    return descriptor().project().storage().loadStoredImage(dataPath(), progress);
}

std::unique_ptr<SharedImageSet> DataDescriptor::PixelwiseData::loadLabelMapVersion(int32_t version,
                                                                                   Progress *) const
{
    if (!descriptor().project().isRemoteProject() || version <= 0)
        return nullptr;
    // The server client has no versioned download yet: no earlier version can be offered.
    QVX_LOG_WARN("", "{}", Utils::notAvailableForServerProjects("Downloading label-map versions"));
    return nullptr;
}

bool DataDescriptor::PixelwiseData::saveLabelMap(const SharedImageSet &labelMap, bool hasData,
                                                 const std::string &, Progress *progress)
{
    DataDescriptor &record = descriptor();
    if (record.project().isRemoteProject()) {
        // The server client has no label-map upload yet: the save fails and goes to the callback.
        QVX_LOG_ERROR("", "{} (dataset {})",
                      Utils::notAvailableForServerProjects("Uploading label maps"),
                      record.identifier());
        return false;
    }
    if (hasData) {
        ProjectStorage &storage = record.project().storage();
        const bool written = storage.saveImage(labelMap, dataPath(), progress);
        if (!storage.saveRenderedThumbnail(labelMap, kLabelThumbnailSize, thumbnailPath()))
            QVX_LOG_WARN("", "Could not write the label-map thumbnail {}",
                         thumbnailPath().toStdString());
        if (!written)
            return false;
    } else {
        QFile::remove(thumbnailPath());
        QFile::remove(dataPath());
    }
    setHasData(hasData);
    record.project().notifyLabelMapChanged(&record, projectId());
    return true;
}

std::optional<std::vector<std::vector<GeometricAnnotation>>>
DataDescriptor::GeometricAnnotationData::loadAnnotations(Progress *) const
{
    if (descriptor().project().isRemoteProject()) {
        // The server client has no annotation download yet; the caller sees an unreadable layer.
        QVX_LOG_ERROR("", "{} (dataset {})",
                      Utils::notAvailableForServerProjects("Downloading annotations"),
                      descriptor().identifier());
        return std::nullopt;
    }
    const QString path = dataPath();
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto frames = descriptor().project().storage().loadAnnotations(
        path, recordFrameCount(descriptor()), layer()->types());
    if (!frames) {
        QVX_LOG_ERROR("", "{}", "Could not load " + path.toStdString() + ": " + frames.error());
        return std::nullopt;
    }
    return std::move(frames).value();
}

bool DataDescriptor::GeometricAnnotationData::saveAnnotations(
    const std::vector<std::vector<GeometricAnnotation>> &frames, bool hasData, const std::string &,
    Progress *)
{
    if (descriptor().project().isRemoteProject()) {
        // The server client has no annotation upload yet: the save fails and goes to the
        // callback.
        QVX_LOG_ERROR("", "{} (dataset {})",
                      Utils::notAvailableForServerProjects("Uploading annotations"),
                      descriptor().identifier());
        return false;
    }
    if (hasData) {
        if (!descriptor().project().storage().saveAnnotations(frames, dataPath()))
            return false;
    } else {
        QFile::remove(dataPath());
    }
    setHasData(hasData);
    return true;
}

}  // namespace Quarvex
