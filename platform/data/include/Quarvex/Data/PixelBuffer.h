#pragma once

#include <Quarvex/Data/PixelAllocator.h>

#include <cstddef>

namespace Quarvex {

/// Owning, move-only pixel memory from PixelAllocator. Readers decode straight into it.
class PixelBuffer
{
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    /// Uninitialised memory; throws std::bad_alloc.
    static PixelBuffer allocate(size_t bytes);
    /// Zeroed memory; fresh huge-page mappings are not written twice.
    static PixelBuffer zeros(size_t bytes);
    /// A copy of `bytes` bytes at `source`.
    static PixelBuffer copyOf(const void *source, size_t bytes);

    void *data() { return m_block.data; }
    const void *data() const { return m_block.data; }
    size_t size() const { return m_block.size; }
    bool empty() const { return m_block.data == nullptr; }
    bool isHugePageBlock() const { return PixelAllocator::isHugePageBlock(m_block); }

    void reset();
    /// Shortens the usable size to `bytes` (never grows it); the memory stays reserved until
    /// release. Lets a reader decode a file whole and keep only the voxels it moved to the front.
    void truncate(size_t bytes)
    {
        if (bytes < m_block.size)
            m_block.size = bytes;
    }

private:
    explicit PixelBuffer(PixelAllocator::Block block)
        : m_block(block)
    {
    }

    PixelAllocator::Block m_block;
};

}  // namespace Quarvex
