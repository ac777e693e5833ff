#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Dicom {
class DatasetCache;
}

/// Loader of DICOM files and folders, registered as "DICOM.DicomIOAlgorithmFile",
/// "DICOM.DicomIOAlgorithmFolder" and "DICOM.DicomIOAlgorithmBrowser". Only local sources are
/// read: "pacs://" and DICOMweb ("http(s)://") locations fail with status 1.
/// Given input, it writes one file: an image set as one multi-frame image (8/16-bit grey or
/// 8-bit RGB), or label maps (all of label modality) as one binary segmentation that references
/// the first referenced image when that was read or written as DICOM.
class DicomIoAlgorithm : public IoAlgorithm
{
public:
    static constexpr const char *kFileId = "DICOM.DicomIOAlgorithmFile";
    static constexpr const char *kFolderId = "DICOM.DicomIOAlgorithmFolder";
    static constexpr const char *kBrowserId = "DICOM.DicomIOAlgorithmBrowser";
    static constexpr const char *kRemoteNotSupported
        = "PACS and DICOMweb sources are not supported";

    explicit DicomIoAlgorithm(const DataList &input = {});
    ~DicomIoAlgorithm() override;

    /// A loader for an empty list, a writer for one image set or for label maps.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;
    int supportedLocations() const override;

    /// The header cache shared with other loaders and the browser; one is made when none is set.
    void setCache(std::shared_ptr<Dicom::DatasetCache> cache) { m_cache = std::move(cache); }
    const std::shared_ptr<Dicom::DatasetCache> &cache() const { return m_cache; }

    /// Written segmentations keep every slice (cropping to the labelled slices is not offered).
    void setAutoCropSegmentations(bool crop) { m_autoCropSegmentations = crop; }
    /// The images that label maps written as a segmentation refer to; only the first is used.
    void setReferencedImages(std::vector<SharedImageSet *> images)
    {
        m_referencedImages = std::move(images);
    }

    /// Loader options; the location's "series" and "recursive" query items take precedence.
    Parameter<std::string> seriesInstanceUID{"seriesInstanceUID", {}, this};
    Parameter<bool> recursive{"recursive", false, this};

private:
    void save();

    std::shared_ptr<Dicom::DatasetCache> m_cache;
    bool m_autoCropSegmentations = false;
    std::vector<SharedImageSet *> m_referencedImages;
};

}  // namespace Quarvex
