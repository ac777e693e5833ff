#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

/// DICOM files written with DCMTK for the loader tests. Stored voxel values follow
/// storedValue(), so a test can check any voxel without keeping the written data.
namespace Quarvex::Testing::DicomFixtures {

/// A single-frame, signed 16-bit series.
struct SeriesLayout
{
    std::string seriesUid;  ///< made up when empty
    std::string studyUid;   ///< made up when empty
    std::string modality = "CT";
    std::string description = "Test series";
    std::string patientName = "Doe^Jane";
    std::string patientId = "P-0042";
    std::string studyDate = "20240131";
    int seriesNumber = 1;
    int columns = 5;
    int rows = 4;
    int slices = 3;
    /// World (LPS, mm) position of the first pixel of slice 0.
    Eigen::Vector3d origin{-10.0, 20.0, 30.0};
    /// Unit directions of increasing column and row index; slices advance along their cross
    /// product.
    Eigen::Vector3d rowDirection{1.0, 0.0, 0.0};
    Eigen::Vector3d columnDirection{0.0, 1.0, 0.0};
    double spacingX = 0.75;  ///< between columns, mm
    double spacingY = 0.5;   ///< between rows, mm
    double sliceSpacing = 2.0;
    double slope = 1.0;
    double intercept = -1024.0;
    /// Window Center and Width of every slice, in rescaled units; not written when empty.
    std::vector<double> windowCenters;
    std::vector<double> windowWidths;
    std::string extension = ".dcm";
};

/// What was written, slice by slice in slice order.
struct WrittenSeries
{
    std::string seriesUid;
    std::string studyUid;
    std::string frameOfReferenceUid;
    std::string sopClassUid;
    std::vector<std::string> files;
    std::vector<std::string> sopInstanceUids;
};

/// The stored value of voxel (x, y) of slice z (or frame z of a multi-frame object).
inline int16_t storedValue(int x, int y, int z)
{
    return int16_t(x + 10 * y + 100 * z);
}

/// World position of voxel (x, y, z) of a series written from `layout`.
Eigen::Vector3d worldPosition(const SeriesLayout &layout, int x, int y, int z);

/// One file per slice, named "<folder>/slice<N><extension>" with N counting down, so that
/// file order is the reverse of slice order.
WrittenSeries writeSeries(const std::string &folder, const SeriesLayout &layout);
/// A 3-slice CT series (the default SeriesLayout).
WrittenSeries writeCtSeries(const std::string &folder);
/// The layout of the MR series of writeTwoSeriesFolder(): sagittal, 2 slices, slope 2, intercept 0.
SeriesLayout mrLayout();
/// "<folder>/ct" with writeCtSeries() and "<folder>/mr" with mrLayout(); returns {CT, MR}.
std::vector<WrittenSeries> writeTwoSeriesFolder(const std::string &folder);

/// One multi-frame secondary-capture object of `frames` frames from `layout` (its slices ignored);
/// frame f holds storedValue(x, y, f). With `distinctPositions` every frame has its own plane
/// position (f · sliceSpacing along the normal), otherwise all frames share the origin.
WrittenSeries writeMultiFrame(const std::string &path, const SeriesLayout &layout, int frames,
                              bool distinctPositions);

/// A binary segmentation of a series written from `layout`, referencing all its slices:
///   segment 1 "Liver": columns 0-1 of slices 0 and 1
///   segment 2 "Lesion": column 1 of slice 1 (overlaps segment 1, so it needs a second channel)
///   segment 3 "Bone": columns 3-4 of slice 2
WrittenSeries writeSegmentation(const std::string &path, const WrittenSeries &referenced,
                                const SeriesLayout &layout);
/// CIELab display values (DICOM scale 0..65535) of the segments above, in segment order.
std::vector<std::vector<uint16_t>> segmentationColors();

/// A single slice of `layout` saved without a file extension at `path`.
WrittenSeries writeWithoutExtension(const std::string &path, const SeriesLayout &layout);
/// Slice `slice` of `layout` (same series) whose file is cut in the middle of its pixel data.
std::string writeTruncatedSlice(const std::string &path, const SeriesLayout &layout, int slice);
/// Slice `slice` of `layout` (same series), a well-formed file whose pixel data holds only half
/// the pixels its header names.
std::string writeShortPixelDataSlice(const std::string &path, const SeriesLayout &layout,
                                     int slice);
/// Slice `slice` of `layout` (same series) whose pixel data element is stored as 32-bit floats
/// (value representation OF) instead of OW.
std::string writeFloatPixelDataSlice(const std::string &path, const SeriesLayout &layout,
                                     int slice);

}  // namespace Quarvex::Testing::DicomFixtures
