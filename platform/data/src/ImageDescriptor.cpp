/*
 * Describes the layout and value scaling of an image: pixel type, size, channels, spacing, shift
 * and scale. Element and byte counts derive from these fields on each call, so they follow any
 * change. Comparison is either selective through flags or exact through the equality operator.
 */
#include <Quarvex/Data/ImageDescriptor.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

int pixelTypeSize(PixelType type)
{
    switch (type) {
    case PixelType::Int8:
    case PixelType::UInt8:
        return 1;
    case PixelType::Int16:
    case PixelType::UInt16:
    case PixelType::Half:
        return 2;
    case PixelType::Int32:
    case PixelType::UInt32:
    case PixelType::Float:
        return 4;
    case PixelType::Double:
        return 8;
    }
    // Reached only for a value outside the enumeration; the zero size marks the type as unusable.
    return 0;
}

ImageDescriptor::ImageDescriptor(PixelType type, int width, int height, int slices, int channels)
    : pixelType(type)
    , width(width)
    , height(height)
    , slices(slices)
    , channels(channels)
{
}

int ImageDescriptor::dimension() const
{
    return slices == 1 ? 2 : 3;
}

size_t ImageDescriptor::numElements() const
{
    if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0)
        return 0;
    // Widening each factor first avoids int overflow: 2048 x 2048 x 1024 is already 2^32.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(slices)
           * static_cast<size_t>(channels);
}

size_t ImageDescriptor::byteSize() const
{
    return numElements() * static_cast<size_t>(typeSize());
}

int ImageDescriptor::typeSize() const
{
    return pixelTypeSize(pixelType);
}

Eigen::Vector3d ImageDescriptor::extent() const
{
    // Measures full pixels edge to edge: 100 pixels at spacing 0.5 span 50, although their centres
    // span only 49.5.
    return Eigen::Vector3d(width, height, slices).cwiseProduct(spacing);
}

double ImageDescriptor::toOriginal(double stored) const
{
    // Exact inverse of toStored, apart from rounding: with shift 1000 and scale 2, original 24 is
    // stored as 2048, and 2048 / 2 - 1000 gives 24. The scale must not be zero.
    return stored / scale - shift;
}

double ImageDescriptor::toStored(double original) const
{
    return (original + shift) * scale;
}

void ImageDescriptor::setSpacing(const Eigen::Vector3d &newSpacing, bool metric)
{
    spacing = newSpacing;
    isMetric = metric;
}

bool ImageDescriptor::isApprox(const ImageDescriptor &other, int flags) const
{
    // Each flag adds one condition, so flags of 0 accept any pair. The isMetric field is not
    // looked at here, unlike in operator==.
    if ((flags & CompareSize)
        && (width != other.width || height != other.height || slices != other.slices))
        return false;
    if ((flags & CompareChannels) && channels != other.channels)
        return false;
    if ((flags & CompareType) && pixelType != other.pixelType)
        return false;
    if ((flags & CompareShiftScale) && (shift != other.shift || scale != other.scale))
        return false;
    if (flags & CompareSpacing) {
        for (int i = 0; i < 3; ++i) {
            const double a = spacing[i];
            const double b = other.spacing[i];
            // The tolerance is relative to the larger spacing: around 0.5 it is 5e-7. Two zero
            // spacings pass because the difference must exceed the tolerance to fail.
            const double tolerance = 1e-6 * std::max(std::abs(a), std::abs(b));
            if (std::abs(a - b) > tolerance)
                return false;
        }
    }
    return true;
}

bool ImageDescriptor::operator==(const ImageDescriptor &other) const
{
    return pixelType == other.pixelType && width == other.width && height == other.height
           && slices == other.slices && channels == other.channels && spacing == other.spacing
           && isMetric == other.isMetric && shift == other.shift && scale == other.scale;
}

}  // namespace Quarvex
