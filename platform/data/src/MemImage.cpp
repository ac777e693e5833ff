/*
 * Creates images whose element type is chosen at run time from the descriptor. The factories check
 * the descriptor first and then hand it, with a zeroed, uninitialised or supplied buffer, to one
 * switch that builds the matching typed image. Ownership of the buffer moves along into the image.
 */
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/TypedImage.h>

#include <cstdint>
#include <utility>

namespace Quarvex {

namespace {

template <class T> std::unique_ptr<MemImage> makeTyped(const ImageDescriptor &d, PixelBuffer b)
{
    return std::make_unique<TypedImage<T>>(d, std::move(b));
}

std::unique_ptr<MemImage> wrap(const ImageDescriptor &d, PixelBuffer buffer)
{
    switch (d.pixelType) {
    case PixelType::Int8:
        return makeTyped<int8_t>(d, std::move(buffer));
    case PixelType::UInt8:
        return makeTyped<uint8_t>(d, std::move(buffer));
    case PixelType::Int16:
        return makeTyped<int16_t>(d, std::move(buffer));
    case PixelType::UInt16:
    // Half values are held as their raw 16-bit patterns, so they share the element type of UInt16.
    case PixelType::Half:
        return makeTyped<uint16_t>(d, std::move(buffer));
    case PixelType::Int32:
        return makeTyped<int32_t>(d, std::move(buffer));
    case PixelType::UInt32:
        return makeTyped<uint32_t>(d, std::move(buffer));
    case PixelType::Float:
        return makeTyped<float>(d, std::move(buffer));
    case PixelType::Double:
        return makeTyped<double>(d, std::move(buffer));
    }
    // The factories reject types of size 0 beforehand, so they do not get here.
    return nullptr;
}

}  // namespace

MemImage::MemImage(const ImageDescriptor &descriptor, PixelBuffer buffer)
    : m_descriptor(descriptor)
    , m_buffer(std::move(buffer))
{
}

MemImage::~MemImage() = default;

std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor &descriptor)
{
    if (descriptor.typeSize() == 0)
        return nullptr;
    return wrap(descriptor, PixelBuffer::zeros(descriptor.byteSize()));
}

std::unique_ptr<MemImage> MemImage::createUninitialized(const ImageDescriptor &descriptor)
{
    if (descriptor.typeSize() == 0)
        return nullptr;
    return wrap(descriptor, PixelBuffer::allocate(descriptor.byteSize()));
}

std::unique_ptr<MemImage> MemImage::adopt(const ImageDescriptor &descriptor, PixelBuffer buffer)
{
    // The size must match exactly: 10 x 10 single-channel UInt16 pixels need 200 bytes. On
    // rejection the buffer, taken by value, is not handed back to the caller.
    if (descriptor.typeSize() == 0 || buffer.empty() || buffer.size() != descriptor.byteSize())
        return nullptr;
    return wrap(descriptor, std::move(buffer));
}

bool MemImage::setDescriptor(const ImageDescriptor &descriptor)
{
    // Size, channels and type fix the buffer layout and must stay the same; spacing, shift and
    // scale may change. On a mismatch the old descriptor stays in place.
    if (!descriptor.isApprox(m_descriptor, ImageDescriptor::CompareSize
                                               | ImageDescriptor::CompareChannels
                                               | ImageDescriptor::CompareType))
        return false;
    m_descriptor = descriptor;
    return true;
}

}  // namespace Quarvex
