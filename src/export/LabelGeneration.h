#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/GeometricAnnotationKind.h"
#include "export/ExportOptions.h"

#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class SharedImageSet;
struct TagType;

namespace Export {

/// How landmarks are drawn into a label image.
struct LandmarkExportOptions
{
    /// One float channel of blobs per annotation type instead of one label map.
    bool multiChannelBlobs = false;
    double radius = 5.0;  ///< mm
    /// Blobs fall off within the radius instead of across twice the radius (multi-channel).
    bool sharp = false;
};

/// A classification label: one 1×1×1 8-bit image per frame of the dataset (as its record
/// counts them) holding the value of the first encoding whose filter matches the dataset's
/// tags; null when none matches.
std::unique_ptr<SharedImageSet>
generateLabelsFromTags(const DataDescriptor &descriptor, const std::vector<TagType> &tagTypes,
                       const ExportOptions::LabelEncodingOptions::TagsEncodingOptions &encoding);

/// A label image on the image's grid from one list of annotations per frame of `image`:
/// bounding boxes filled with type index + 1 (the smallest value wins where boxes overlap), or
/// landmarks as balls of the radius with type index + 1 (a label map), or as Gaussian blobs in
/// one float channel per type index (multi-channel). Null for line measurements.
std::unique_ptr<SharedImageSet>
generateLabelsFromAnnotations(const SharedImageSet &image,
                              const std::vector<std::vector<GeometricAnnotation>> &annotations,
                              GeometricAnnotationKind kind, const LandmarkExportOptions &options);

}  // namespace Export
}  // namespace Quarvex
