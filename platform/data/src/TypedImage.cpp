/*
 * Gives images of one element type their creation, copying and conversion of single values to and
 * from double. Half-precision pixels are held in a uint16_t image whose descriptor says Half, so
 * reading and writing a value must look at the descriptor as well as at T. The template is
 * instantiated at the end for a fixed set of element types.
 */
#include <Quarvex/Data/Half.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Quarvex {

namespace {

// Makes the pixel type agree with T, except that Half is kept for uint16_t, its storage type.
template <class T> ImageDescriptor withType(ImageDescriptor d)
{
    if (!(std::is_same_v<T, uint16_t> && d.pixelType == PixelType::Half))
        d.pixelType = pixelTypeOf<T>();
    return d;
}

}  // namespace

template <class T>
TypedImage<T>::TypedImage(const ImageDescriptor &descriptor, PixelBuffer buffer)
    : MemImage(descriptor, std::move(buffer))
{
}

template <class T> std::unique_ptr<TypedImage<T>> TypedImage<T>::zeros(const ImageDescriptor &d)
{
    // The size must come from the corrected descriptor, since the requested pixel type may have
    // another element size.
    const ImageDescriptor typed = withType<T>(d);
    return std::make_unique<TypedImage<T>>(typed, PixelBuffer::zeros(typed.byteSize()));
}

template <class T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::uninitialized(const ImageDescriptor &d)
{
    const ImageDescriptor typed = withType<T>(d);
    return std::make_unique<TypedImage<T>>(typed, PixelBuffer::allocate(typed.byteSize()));
}

template <class T> void TypedImage<T>::fill(T value)
{
    // Elements are written as they are: in a Half image the value is taken as a bit pattern, not
    // converted.
    std::fill_n(pointer(), elements(), value);
}

template <class T> std::unique_ptr<MemImage> TypedImage<T>::clone() const
{
    return std::make_unique<TypedImage<T>>(m_descriptor,
                                           PixelBuffer::copyOf(rawPointer(), byteSize()));
}

template <class T> double TypedImage<T>::valueAtIndex(size_t i) const
{
    // Only uint16_t can hold Half, so other element types are compiled without the run-time test.
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (m_descriptor.pixelType == PixelType::Half)
            return double(HalfFloat::toFloat(pointer()[i]));
    }
    return double(pointer()[i]);
}

template <class T> double TypedImage<T>::valueAt(int x, int y, int z, int c) const
{
    return valueAtIndex(index(x, y, z, c));
}

template <class T> void TypedImage<T>::setValueAt(int x, int y, int z, int c, double value)
{
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (m_descriptor.pixelType == PixelType::Half) {
            // The value is narrowed to float before it becomes a half.
            at(x, y, z, c) = HalfFloat::fromFloat(float(value));
            return;
        }
    }
    at(x, y, z, c) = toElement<T>(value);
}

// The member bodies are defined in this source, so using a further element type elsewhere needs
// its own line here to link.
template class TypedImage<int8_t>;
template class TypedImage<uint8_t>;
template class TypedImage<int16_t>;
template class TypedImage<uint16_t>;
template class TypedImage<int32_t>;
template class TypedImage<uint32_t>;
template class TypedImage<float>;
template class TypedImage<double>;

}  // namespace Quarvex
