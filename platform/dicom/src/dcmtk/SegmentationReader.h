#pragma once

#include <Quarvex/Core/Error.h>

#include <memory>
#include <string>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Dicom::detail {

/// A DICOM Segmentation object as a label map (modality Label): the label value of a segment is
/// its description when every segment's description is a distinct number 1..255 (how this
/// system writes label values), else its segment number; segments that overlap an earlier one go
/// to the first channel where they overlap nothing.
/// Carries LabelDataComponent, ReferencedInstancesComponent, ImageInfoDataComponent and
/// SourceInfoComponent. A file that cannot be used is an Error::Code::FileFormat (Io when its
/// pixel data cannot be read, Failed when the label map does not fit in memory).
Quarvex::Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
readSegmentation(const std::string &path);

}  // namespace Quarvex::Dicom::detail
