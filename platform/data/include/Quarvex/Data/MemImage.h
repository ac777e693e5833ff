#pragma once

#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/PixelBuffer.h>

#include <cstddef>
#include <memory>

namespace Quarvex {

template <class T> class TypedImage;

/// CPU pixel buffer of one frame. Layout is interleaved: element (x, y, z, c) lies at
/// c + C·(x + W·(y + H·z)), rows top row first. Buffers come from PixelAllocator.
class MemImage
{
public:
    virtual ~MemImage();
    MemImage(const MemImage &) = delete;
    MemImage &operator=(const MemImage &) = delete;

    /// Zeroed image of the descriptor's element type; null for an unknown type.
    /// Throws std::bad_alloc when the memory cannot be had.
    static std::unique_ptr<MemImage> create(const ImageDescriptor &descriptor);
    /// As create() but the content is undefined: for readers that fill every element.
    static std::unique_ptr<MemImage> createUninitialized(const ImageDescriptor &descriptor);
    /// Takes over a buffer of exactly descriptor.byteSize() bytes; null when sizes or type do
    /// not fit (the buffer is then released).
    static std::unique_ptr<MemImage> adopt(const ImageDescriptor &descriptor, PixelBuffer buffer);

    const ImageDescriptor &descriptor() const { return m_descriptor; }
    /// Changes spacing, metric flag, shift and scale; false (and no change) when the element type
    /// or any dimension differs.
    bool setDescriptor(const ImageDescriptor &descriptor);

    void *rawPointer() { return m_buffer.data(); }
    const void *rawPointer() const { return m_buffer.data(); }
    /// Number of scalar elements (voxels times channels).
    size_t elements() const { return m_descriptor.numElements(); }
    size_t byteSize() const { return m_descriptor.byteSize(); }
    const PixelBuffer &buffer() const { return m_buffer; }

    /// Index of element (x, y, z, c) in the interleaved layout.
    size_t index(int x, int y, int z, int c = 0) const
    {
        const auto &d = m_descriptor;
        return size_t(c)
               + size_t(d.channels)
                     * (size_t(x) + size_t(d.width) * (size_t(y) + size_t(d.height) * size_t(z)));
    }

    /// The typed view, or null when T is not the element type (uint16_t serves UInt16 and Half).
    template <class T> TypedImage<T> *as() { return dynamic_cast<TypedImage<T> *>(this); }
    template <class T> const TypedImage<T> *as() const
    {
        return dynamic_cast<const TypedImage<T> *>(this);
    }

    /// Deep copy into fresh allocator memory.
    virtual std::unique_ptr<MemImage> clone() const = 0;
    /// Stored value of element (x, y, z, c) as double (Half converted); no bounds check.
    virtual double valueAt(int x, int y, int z, int c = 0) const = 0;
    /// Stored value of element i of the buffer as double; no bounds check.
    virtual double valueAtIndex(size_t i) const = 0;
    /// Writes a stored value, rounded and clamped to the element type; no bounds check.
    virtual void setValueAt(int x, int y, int z, int c, double value) = 0;

protected:
    MemImage(const ImageDescriptor &descriptor, PixelBuffer buffer);

    ImageDescriptor m_descriptor;
    PixelBuffer m_buffer;
};

}  // namespace Quarvex
