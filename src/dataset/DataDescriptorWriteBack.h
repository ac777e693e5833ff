#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/ImageMetadata.h"
#include "dataset/ViewerMetadata.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Quarvex {

/// What the code that holds a record's image or follows its server writes back into the record:
/// the summary, viewer settings, region of interest, frame count and focused frame of the loaded
/// image, the time of its latest layer edit and the placement of its related image; the lock
/// state the server reports; new layer records once the project's layers changed. Views and
/// tools read these fields through the record; only the loaded dataset, the display of its image,
/// the server-project code and the layer change write them, through this object. Nothing here
/// announces the record unless said so.
class DataDescriptor::WriteBack
{
public:
    explicit WriteBack(DataDescriptor &record)
        : m_record(record)
    {
    }

    /// The summary of a freshly loaded image.
    void setImageMetadata(ImageMetadata metadata)
    {
        m_record.m_imageMetadata = std::move(metadata);
    }
    /// The viewer settings of the loaded image.
    void setViewerMetadata(ViewerMetadata viewer) { m_record.m_viewerMetadata = std::move(viewer); }
    /// Region of interest corners in pixel indices.
    void setRoi(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
    {
        m_record.m_roiLower = lower;
        m_record.m_roiUpper = upper;
    }
    /// Fits the per-frame flags to a new frame count (new frames unmarked) and recomputes the
    /// dataset-wide flag; nothing when the count already matches.
    void fitConsideredAnnotatedToFrames(std::size_t frames);
    /// Frame index that has the focus; -1 for none.
    void setFocus(int32_t frame) { m_record.m_focus = frame; }
    /// Milliseconds since the Unix epoch.
    void setLatestEditTime(uint64_t msecsSinceEpoch)
    {
        m_record.m_latestEditTime = msecsSinceEpoch;
    }
    /// Stores the placement of the selected entry's related image (its world-to-image matrix)
    /// and announces the record when it changed; false without a selected entry.
    bool setSelectedRelatedDataMatrix(const Eigen::Matrix4d &toWorld);
    /// Whether the server reports the dataset as locked by another user.
    void setLockedByOtherUser(bool locked) { m_record.m_lockedByOtherUser = locked; }
    /// New records for new project layers, one per layer in layer order.
    void replaceLayerRecords(std::vector<std::unique_ptr<PixelwiseData>> records)
    {
        m_record.m_pixelwiseRecords = std::move(records);
    }
    void replaceLayerRecords(std::vector<std::unique_ptr<GeometricAnnotationData>> records)
    {
        m_record.m_geometricAnnotationRecords = std::move(records);
    }

private:
    DataDescriptor &m_record;
};

using DataDescriptorWriteBack = DataDescriptor::WriteBack;

}  // namespace Quarvex
