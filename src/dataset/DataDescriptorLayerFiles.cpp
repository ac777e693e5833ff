/*
 * Passes a dataset's requests for layer files and thumbnail paths on to the project's storage,
 * adding the project, the layer's id and the dataset's identifier. Loads hand the result straight
 * back. Saves go to storage first, under the caller's lock token, and only a successful one
 * updates the record's data flag, so a failed save leaves the flag as it was.
 */
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QImage>

#include <algorithm>

namespace Quarvex {

namespace {

// Raises a negative image count to 0 before the cast; without this, -1 would turn into 4294967295
// frames.
uint32_t recordFrameCount(const DataDescriptor &descriptor)
{
    return static_cast<uint32_t>(std::max(0, descriptor.imageMetadata().images));
}

}  // namespace

QString DataDescriptor::thumbnailPath() const
{
    return m_project.storage().datasetThumbnailPath(m_project, m_identifier);
}

QString DataDescriptor::PixelwiseData::thumbnailPath() const
{
    const ProjectContext &project = descriptor().project();
    return project.storage().labelMapThumbnailPath(project, projectId(), descriptor().identifier());
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
DataDescriptor::PixelwiseData::loadLabelMap(Progress *progress) const
{
    const ProjectContext &project = descriptor().project();
    auto labelMap
        = project.storage().loadLabelMap(project, projectId(), descriptor().identifier(), progress);
    // Only the message of the storage error is passed on here; loadLabelMapVersion returns the
    // storage's result with its Error intact.
    if (!labelMap)
        return Utils::makeUnexpected(std::move(labelMap).error().message);
    return std::move(labelMap).value();
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
DataDescriptor::PixelwiseData::loadLabelMapVersion(int32_t version, Progress *progress) const
{
    const ProjectContext &project = descriptor().project();
    return project.storage().loadLabelMapVersion(project, projectId(), descriptor().identifier(),
                                                 version, progress);
}

bool DataDescriptor::PixelwiseData::saveLabelMap(const SharedImageSet &labelMap, bool hasData,
                                                 const std::string &lockToken, Progress *progress)
{
    DataDescriptor &record = descriptor();
    const ProjectContext &project = record.project();
    if (!project.storage().saveLabelMap(project, projectId(), record.identifier(), labelMap,
                                        hasData, lockToken, progress))
        return false;
    takeSavedLabelMap(hasData);
    return true;
}

// Also called by importPixelwiseLayers, which writes through the storage itself and then needs the
// same flag and announcement. The flag is set first, so listeners see the new state.
void DataDescriptor::PixelwiseData::takeSavedLabelMap(bool hasData)
{
    setHasData(hasData);
    descriptor().project().announcements().labelMapChanged(&descriptor(), projectId());
}

std::optional<std::vector<std::vector<GeometricAnnotation>>>
DataDescriptor::GeometricAnnotationData::loadAnnotations(Progress *) const
{
    // The frame count comes from the image metadata, so that must be filled in before annotations
    // are loaded.
    const ProjectContext &project = descriptor().project();
    return project.storage().loadLayerAnnotations(project, projectId(), descriptor().identifier(),
                                                  recordFrameCount(descriptor()), layer()->types());
}

bool DataDescriptor::GeometricAnnotationData::saveAnnotations(
    const std::vector<std::vector<GeometricAnnotation>> &frames, bool hasData,
    const std::string &lockToken, Progress *)
{
    const ProjectContext &project = descriptor().project();
    if (!project.storage().saveLayerAnnotations(project, projectId(), descriptor().identifier(),
                                                frames, hasData, lockToken))
        return false;
    // Unlike takeSavedLabelMap, this makes no labelMapChanged announcement.
    setHasData(hasData);
    return true;
}

}  // namespace Quarvex
