#pragma once

#include <memory>
#include <string>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Dicom::detail {

/// A DICOM Segmentation object as a label map (modality Label): label value = segment number;
/// segments that overlap an earlier one go to the first channel where they overlap nothing.
/// Carries LabelDataComponent, ReferencedInstancesComponent, ImageInfoDataComponent and
/// SourceInfoComponent. Null with `error` set when the file cannot be used.
std::unique_ptr<SharedImageSet> readSegmentation(const std::string &path, std::string &error);

}  // namespace Quarvex::Dicom::detail
