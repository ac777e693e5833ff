#pragma once

#include <Quarvex/Core/Error.h>

#include <string>
#include <vector>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Dicom::detail {

/// Writes an image set as one multi-frame secondary-capture object (every slice of every frame,
/// each with its plane position). On success the set carries the written identity (image
/// information and source instances), so that a segmentation written later can reference it.
/// InvalidInput for a set DICOM cannot hold here, Io when the file cannot be written.
Quarvex::Utils::Expected<void, Error> writeImage(SharedImageSet &image, const std::string &path);

/// Writes label maps as one binary segmentation object: one segment per label value present in
/// each label map, layer by layer in ascending value, numbered 1..n. A segment's label is the
/// label's name (colour from its label data as well) and its description the label value in
/// decimal. Label maps without any label give one segment, the first label of the first map,
/// with no voxel set. Written on the geometry of the first label map.
/// With a reference that was read from or written as DICOM, the segmentation joins its study and
/// frame of reference and references its instances.
/// Fails as writeImage().
Quarvex::Utils::Expected<void, Error>
writeSegmentation(const std::vector<const SharedImageSet *> &labelMaps,
                  const SharedImageSet *reference, const std::string &path);

}  // namespace Quarvex::Dicom::detail
