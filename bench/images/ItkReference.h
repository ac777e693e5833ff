#pragma once

#include <cstddef>
#include <string>

/// The reference: ITK's own reader into a normal itk::Image<short, 3>; returns the voxel count
/// (0 on failure).
size_t itkReadInt16Volume(const std::string &path);

/// The reference for DICOM: ITK's series reader (GDCM) over the folder's one series, the files
/// ordered by GDCM's own sorter, read into an itk::Image<int, 3> of real values (rescale
/// applied). Returns the voxel count (0 on failure); `checksum` gets dicomChecksum of the voxels.
size_t itkReadDicomSeries(const std::string &folder, unsigned long long &checksum);

/// An order-sensitive checksum (FNV-1a) of real voxel values, shared by both sides.
inline unsigned long long dicomChecksumStep(unsigned long long hash, int value)
{
    for (int byte = 0; byte < 4; ++byte) {
        hash ^= (static_cast<unsigned>(value) >> (8 * byte)) & 0xffu;
        hash *= 1099511628211ull;
    }
    return hash;
}
constexpr unsigned long long kDicomChecksumSeed = 14695981039346656037ull;
