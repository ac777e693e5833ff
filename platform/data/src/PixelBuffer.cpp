/*
 * Owns one block of pixel memory at a time, taken from PixelAllocator and given back through
 * reset(), while moves hand the block on and leave the source with an empty one.
 */
#include <Quarvex/Data/PixelBuffer.h>

#include <cstring>
#include <utility>

namespace Quarvex {

PixelBuffer::~PixelBuffer()
{
    reset();
}

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_block(std::exchange(other.m_block, PixelAllocator::Block{}))
{
}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept
{
    if (this != &other) {
        reset();
        m_block = std::exchange(other.m_block, PixelAllocator::Block{});
    }
    return *this;
}

PixelBuffer PixelBuffer::allocate(size_t bytes)
{
    return PixelBuffer(PixelAllocator::allocate(bytes));
}

PixelBuffer PixelBuffer::zeros(size_t bytes)
{
    PixelBuffer buffer(PixelAllocator::allocate(bytes));
    // Only a block not marked fresh is cleared; a fresh one is taken to be zero already.
    if (!buffer.m_block.fresh && bytes > 0)
        std::memset(buffer.data(), 0, bytes);
    return buffer;
}

PixelBuffer PixelBuffer::copyOf(const void *source, size_t bytes)
{
    PixelBuffer buffer(PixelAllocator::allocate(bytes));
    if (bytes > 0)
        std::memcpy(buffer.data(), source, bytes);
    return buffer;
}

void PixelBuffer::reset()
{
    PixelAllocator::release(m_block);
    // Forgetting the block keeps a later reset(), such as the destructor's, from releasing it
    // again.
    m_block = PixelAllocator::Block{};
}

}  // namespace Quarvex
