#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Properties;
class SharedImageSet;

/// Summary of a dataset's image kept in its record, so that datasets can be listed, grouped
/// and filtered without loading the image.
struct ImageMetadata
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t slices = 0;
    int32_t images = 0;  // frames of the image set
    /// More frames than any image set holds. Frames size per-frame state (flags, annotation
    /// lists) before the image is read, so a record claiming more is refused.
    static constexpr int32_t kMaxImages = 1 << 20;
    int32_t channels = 0;
    int32_t type = 5121;  // platform pixel-type code (OpenGL numbering); 5121 = unsigned 8-bit
    Eigen::Vector3d spacing = Eigen::Vector3d::Zero();  // platform units (mm)
    int32_t modality = 0;
    double shift = 0.0;
    double scale = 1.0;
    bool topDown = true;
    uint64_t byteSize = 0;    // all frames of the set
    std::string patientName;  // UTF-8
    std::string seriesInstanceUID;
    /// Default grouping path: "key|||label" entries for patient, study and series.
    std::vector<std::string> grouping;

    /// Writes every field under the key of its name, in field order.
    void configuration(Properties &properties) const;
    /// Reads every field whose key is present and convertible; the others keep their values.
    void configure(const Properties &properties);

    bool operator==(const ImageMetadata &other) const;
    bool operator!=(const ImageMetadata &other) const { return !(*this == other); }
};

/// Grouping path (patient, study, series) of an image from its DICOM information; three
/// "key|||label" entries where a label joins description and date as "description - date".
std::vector<std::string>
defaultDatasetGrouping(const std::string &patientId, const std::string &patientName,
                       const std::string &studyInstanceUID, const std::string &studyDescription,
                       const std::string &studyDate, const std::string &seriesInstanceUID,
                       const std::string &seriesDescription, const std::string &seriesDate);

/// Metadata of a newly imported image: image properties from the set's focus frame (byte size
/// over all frames), patient, series and grouping from its DICOM information when it has any.
ImageMetadata imageMetadataFromImageSet(const SharedImageSet &imageSet);

/// Metadata of an image loaded again for an existing record: image properties from the set,
/// patient, series and grouping kept from the record.
ImageMetadata imageMetadataForDescriptor(const DataDescriptor &descriptor,
                                         const SharedImageSet &imageSet);

}  // namespace Quarvex
