/*
 * Converts points between pixel indices, a centred image frame in spacing units, and world space.
 * The stored matrix takes world to image, and its cached inverse serves the way back, so the two
 * must change together. Both world conversions go through the centred frame.
 */
#include <Quarvex/Data/Image.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>

namespace Quarvex {

Image::Image() = default;

Image::Image(const ImageDescriptor &descriptor, const Eigen::Matrix4d &matrix)
    : m_descriptor(descriptor)
{
    // Goes through the setter so that the inverse is filled in as well.
    setMatrix(matrix);
}

Image::~Image() = default;

void Image::setSpacing(const Eigen::Vector3d &spacing, bool isMetric)
{
    m_descriptor.setSpacing(spacing, isMetric);
}

void Image::setShiftScale(double shift, double scale)
{
    m_descriptor.shift = shift;
    m_descriptor.scale = scale;
}

void Image::setMatrix(const Eigen::Matrix4d &matrix)
{
    m_matrix = matrix;
    m_inverse = matrix.inverse();
}

Eigen::Vector3d Image::pixelCenter() const
{
    // Integer indices lie on pixel centres, so a width of 5 gives 2.0 and a width of 4 gives 1.5.
    return Eigen::Vector3d(m_descriptor.width - 1, m_descriptor.height - 1, m_descriptor.slices - 1)
           * 0.5;
}

Eigen::Vector3d Image::pixelToImage(const Eigen::Vector3d &pixel) const
{
    return m_descriptor.spacing.cwiseProduct(pixel - pixelCenter());
}

Eigen::Vector3d Image::imageToPixel(const Eigen::Vector3d &image) const
{
    return image.cwiseQuotient(m_descriptor.spacing) + pixelCenter();
}

Eigen::Vector3d Image::worldToPixel(const Eigen::Vector3d &world) const
{
    const Eigen::Vector4d q = m_matrix * world.homogeneous();
    // Dividing by the fourth component keeps the result right for projective matrices too; for an
    // affine one it is 1.
    return imageToPixel(q.head<3>() / q[3]);
}

Eigen::Vector3d Image::pixelToWorld(const Eigen::Vector3d &pixel) const
{
    const Eigen::Vector4d w = m_inverse * pixelToImage(pixel).homogeneous();
    return w.head<3>() / w[3];
}

bool Image::compatible(const Image &a, const Image &b, bool checkSize, bool checkType,
                       bool checkSpacing)
{
    // Channel count and shift/scale are not compared, and with all three switches off the result
    // is true.
    int flags = 0;
    if (checkSize)
        flags |= ImageDescriptor::CompareSize;
    if (checkType)
        flags |= ImageDescriptor::CompareType;
    if (checkSpacing)
        flags |= ImageDescriptor::CompareSpacing;
    return a.descriptor().isApprox(b.descriptor(), flags);
}

}  // namespace Quarvex
