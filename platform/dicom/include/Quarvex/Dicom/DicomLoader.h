#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace Dicom {
class DatasetCache;
/// Reserved for registries of information-object definitions; the stand-in defines none.
class IodRegistry;
}  // namespace Dicom

/// Reads the DICOM images of a local file or folder. The location is a path or a "file:" URL
/// with the optional query items "series" (a Series Instance UID) and "recursive" ("1"/"0").
/// Every series gives its own image set (label maps for segmentations); files that cannot be
/// read are reported in errors() and left out, the rest still loads.
class DicomLoader
{
public:
    DicomLoader(std::string location, Progress *progress = nullptr,
                std::shared_ptr<Dicom::DatasetCache> cache = nullptr,
                const Dicom::IodRegistry *iodRegistry = nullptr);
    ~DicomLoader();
    DicomLoader(const DicomLoader &) = delete;
    DicomLoader &operator=(const DicomLoader &) = delete;

    /// Only this series (overrides the "series" query item when not empty).
    void setSeriesInstanceUid(std::string uid) { m_seriesUid = std::move(uid); }
    /// Descends into sub-folders (overrides the "recursive" query item).
    void setRecursive(bool recursive) { m_recursive = recursive ? 1 : 0; }

    /// One image set per series (and per image geometry within a series), sorted by series UID.
    std::vector<std::unique_ptr<SharedImageSet>> loadImages();

    /// One line per file or series that could not be loaded, naming it and the reason.
    const std::vector<std::string> &errors() const { return m_errors; }
    /// True when the location itself could not be used (missing, remote, canceled).
    bool failed() const { return m_failed; }

private:
    struct Impl;
    friend std::vector<std::unique_ptr<SharedImageSet>> loadDicomWithDcmtk(DicomLoader &loader);
    /// The work of loadImages(), in the DICOM module (loaded on first use).
    std::vector<std::unique_ptr<SharedImageSet>> loadWithDcmtk();

    std::string m_location;
    Progress *m_progress;
    std::shared_ptr<Dicom::DatasetCache> m_cache;
    std::string m_seriesUid;
    int m_recursive = -1;  // -1: from the location's query
    std::vector<std::string> m_errors;
    bool m_failed = false;
};

}  // namespace Quarvex
