#pragma once

#include <Eigen/Core>

#include <string>

class DcmItem;
class DcmTagKey;

namespace Quarvex {
class ImageInfoDataComponent;
}

/// Reading helpers over DCMTK items shared by the image and the segmentation readers.
namespace Quarvex::Dicom::detail {

/// The element's first value as text, trimmed; "" when absent.
std::string text(DcmItem *item, const DcmTagKey &tag);
/// Integer value `index` (IS, US, SS, UL, SL); `fallback` when absent or unreadable.
long integer(DcmItem *item, const DcmTagKey &tag, long fallback, unsigned long index = 0);
/// `count` numbers (DS, FD, FL); false unless all are present and finite.
bool numbers(DcmItem *item, const DcmTagKey &tag, int count, double *out);

/// The first item of `sequence` for a frame of a multi-frame object: from the per-frame
/// functional groups when they hold it, else from the shared ones; null when neither does.
DcmItem *functionalGroup(DcmItem *dataset, int frame, const DcmTagKey &sequence);
/// The first item of a sequence nested directly in `item`; null when absent.
DcmItem *firstItem(DcmItem *item, const DcmTagKey &sequence);

/// Patient, study and series fields.
void fillImageInfo(DcmItem *dataset, ImageInfoDataComponent &info);

/// World → image matrix from DICOM geometry: unit directions of increasing column, row and
/// slice index (LPS), the world position of voxel 0 (mm), spacing (mm) and the voxel count.
Eigen::Matrix4d worldToImage(const Eigen::Vector3d &rowDirection,
                             const Eigen::Vector3d &columnDirection,
                             const Eigen::Vector3d &sliceDirection, const Eigen::Vector3d &origin,
                             const Eigen::Vector3d &spacing, const Eigen::Vector3i &size);

}  // namespace Quarvex::Dicom::detail
