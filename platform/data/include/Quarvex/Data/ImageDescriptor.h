#pragma once

#include <Eigen/Core>

#include <cstddef>

namespace Quarvex {

/// Element type of an image buffer; the values are the OpenGL type codes (5121 = UInt8).
enum class PixelType : int {
    Int8 = 0x1400,
    UInt8 = 0x1401,
    Int16 = 0x1402,
    UInt16 = 0x1403,
    Int32 = 0x1404,
    UInt32 = 0x1405,
    Float = 0x1406,
    Double = 0x140A,
    Half = 0x140B
};

/// Size in bytes of one element of the given type (0 for an unknown code).
int pixelTypeSize(PixelType type);

/// Size, element type, spacing and value mapping of an image buffer.
struct ImageDescriptor
{
    /// Bits of the `flags` argument of isApprox().
    enum CompareFlags : int {
        CompareSize = 0x01,
        CompareChannels = 0x02,
        CompareType = 0x04,
        CompareShiftScale = 0x08,
        CompareSpacing = 0x40
    };

    PixelType pixelType = PixelType::UInt8;
    int width = 0;
    int height = 0;
    int slices = 1;
    int channels = 1;
    Eigen::Vector3d spacing{1.0, 1.0, 1.0};  // mm per voxel along x, y, z
    bool isMetric = true;
    double shift = 0.0;  // original = stored / scale - shift
    double scale = 1.0;

    ImageDescriptor() = default;
    ImageDescriptor(PixelType type, int width, int height, int slices = 1, int channels = 1);

    /// 2 when the image has one slice, else 3.
    int dimension() const;
    /// Number of scalar values (voxels times channels).
    size_t numElements() const;
    size_t byteSize() const;
    int typeSize() const;
    /// Size times spacing, in mm.
    Eigen::Vector3d extent() const;

    double toOriginal(double stored) const;
    double toStored(double original) const;

    void setSpacing(const Eigen::Vector3d &spacing, bool isMetric);

    /// Compares the parts selected by `flags` (CompareFlags); spacing with relative tolerance 1e-6.
    bool isApprox(const ImageDescriptor &other, int flags) const;

    bool operator==(const ImageDescriptor &other) const;
    bool operator!=(const ImageDescriptor &other) const { return !(*this == other); }
};

}  // namespace Quarvex
