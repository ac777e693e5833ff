#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

namespace Dicom {
class DatasetCache;
}

/// Loader of DICOM files and folders, registered as "DICOM.DicomIOAlgorithmFile",
/// "DICOM.DicomIOAlgorithmFolder" and "DICOM.DicomIOAlgorithmBrowser". Only local sources are
/// read: "pacs://" and DICOMweb ("http(s)://") locations fail with status 1.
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

    /// A loader for an empty list; writing is not offered.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;
    int supportedLocations() const override;

    /// The header cache shared with other loaders and the browser; one is made when none is set.
    void setCache(std::shared_ptr<Dicom::DatasetCache> cache) { m_cache = std::move(cache); }
    const std::shared_ptr<Dicom::DatasetCache> &cache() const { return m_cache; }

    /// Loader options; the location's "series" and "recursive" query items take precedence.
    Parameter<std::string> seriesInstanceUID{"seriesInstanceUID", {}, this};
    Parameter<bool> recursive{"recursive", false, this};

private:
    std::shared_ptr<Dicom::DatasetCache> m_cache;
};

}  // namespace Quarvex
