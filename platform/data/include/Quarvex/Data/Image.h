#pragma once

#include <Quarvex/Data/ImageDescriptor.h>

#include <Eigen/Core>

namespace Quarvex {

/// Geometry of one frame: descriptor and pose. The matrix maps world to image coordinates;
/// image coordinates are millimetres centred on the image, q = diag(spacing)·(p − c) with
/// c = ((W−1)/2, (H−1)/2, (S−1)/2), so integer pixel indices are voxel centres.
class Image
{
public:
    Image();
    explicit Image(const ImageDescriptor &descriptor,
                   const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity());
    virtual ~Image();
    Image(const Image &) = default;
    Image &operator=(const Image &) = default;

    const ImageDescriptor &descriptor() const { return m_descriptor; }
    virtual void setSpacing(const Eigen::Vector3d &spacing, bool isMetric);
    virtual void setShiftScale(double shift, double scale);

    /// World → image (4×4, homogeneous).
    const Eigen::Matrix4d &matrix() const { return m_matrix; }
    void setMatrix(const Eigen::Matrix4d &matrix);

    /// Continuous pixel index of a world point (mm); callers round.
    Eigen::Vector3d worldToPixel(const Eigen::Vector3d &world) const;
    /// World point (mm) of a continuous pixel index.
    Eigen::Vector3d pixelToWorld(const Eigen::Vector3d &pixel) const;
    /// Pixel index ↔ centred image millimetres (no pose).
    Eigen::Vector3d pixelToImage(const Eigen::Vector3d &pixel) const;
    Eigen::Vector3d imageToPixel(const Eigen::Vector3d &image) const;
    /// The pixel index c of the image centre.
    Eigen::Vector3d pixelCenter() const;

    /// Same size, element type and spacing (relative 1e-6), each check optional.
    static bool compatible(const Image &a, const Image &b, bool checkSize = true,
                           bool checkType = true, bool checkSpacing = true);

protected:
    ImageDescriptor m_descriptor;

private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_inverse = Eigen::Matrix4d::Identity();
};

}  // namespace Quarvex
