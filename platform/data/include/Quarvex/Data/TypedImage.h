#pragma once

#include <Quarvex/Data/MemImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace Quarvex {

/// The PixelType of a C++ element type (uint16_t gives UInt16; Half images also use uint16_t).
template <class T> constexpr PixelType pixelTypeOf()
{
    if constexpr (std::is_same_v<T, int8_t>)
        return PixelType::Int8;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return PixelType::UInt8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return PixelType::Int16;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return PixelType::UInt16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return PixelType::Int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return PixelType::UInt32;
    else if constexpr (std::is_same_v<T, float>)
        return PixelType::Float;
    else {
        static_assert(std::is_same_v<T, double>, "unsupported element type");
        return PixelType::Double;
    }
}

/// `value` as an element of type T: rounded and clamped to T's range for integer T, NaN giving 0.
template <class T> T toElement(double value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        if (std::isnan(value))
            return T(0);
        const double lo = double(std::numeric_limits<T>::lowest());
        const double hi = double(std::numeric_limits<T>::max());
        return T(std::clamp(std::round(value), lo, hi));
    }
}

/// MemImage with elements of type T: int8_t, uint8_t, int16_t, uint16_t (also Half), int32_t,
/// uint32_t, float or double.
template <class T> class TypedImage final : public MemImage
{
public:
    using ValueType = T;

    /// Zeroed image; the descriptor's element type is replaced by T's (Half kept for uint16_t).
    static std::unique_ptr<TypedImage> zeros(const ImageDescriptor &descriptor);
    /// Uninitialised image for readers that fill every element.
    static std::unique_ptr<TypedImage> uninitialized(const ImageDescriptor &descriptor);

    T *pointer() { return static_cast<T *>(rawPointer()); }
    const T *pointer() const { return static_cast<const T *>(rawPointer()); }
    T &at(int x, int y, int z, int c = 0) { return pointer()[index(x, y, z, c)]; }
    const T &at(int x, int y, int z, int c = 0) const { return pointer()[index(x, y, z, c)]; }
    void fill(T value);

    std::unique_ptr<MemImage> clone() const override;
    double valueAt(int x, int y, int z, int c = 0) const override;
    double valueAtIndex(size_t i) const override;
    void setValueAt(int x, int y, int z, int c, double value) override;

    /// Used by MemImage's factories; `descriptor` must already carry T's element type.
    TypedImage(const ImageDescriptor &descriptor, PixelBuffer buffer);
};

extern template class TypedImage<int8_t>;
extern template class TypedImage<uint8_t>;
extern template class TypedImage<int16_t>;
extern template class TypedImage<uint16_t>;
extern template class TypedImage<int32_t>;
extern template class TypedImage<uint32_t>;
extern template class TypedImage<float>;
extern template class TypedImage<double>;

/// Calls f(TypedImage<T>&) with the image's element type; false for an unknown type.
template <class F> bool visitTyped(MemImage &image, F &&f)
{
    switch (image.descriptor().pixelType) {
    case PixelType::Int8:
        f(static_cast<TypedImage<int8_t> &>(image));
        return true;
    case PixelType::UInt8:
        f(static_cast<TypedImage<uint8_t> &>(image));
        return true;
    case PixelType::Int16:
        f(static_cast<TypedImage<int16_t> &>(image));
        return true;
    case PixelType::UInt16:
    case PixelType::Half:
        f(static_cast<TypedImage<uint16_t> &>(image));
        return true;
    case PixelType::Int32:
        f(static_cast<TypedImage<int32_t> &>(image));
        return true;
    case PixelType::UInt32:
        f(static_cast<TypedImage<uint32_t> &>(image));
        return true;
    case PixelType::Float:
        f(static_cast<TypedImage<float> &>(image));
        return true;
    case PixelType::Double:
        f(static_cast<TypedImage<double> &>(image));
        return true;
    }
    return false;
}

}  // namespace Quarvex
