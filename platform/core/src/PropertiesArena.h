#pragma once

#include <Quarvex/Core/Properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Quarvex {

/// Storage for the parts of a tree read from a text: its blocks, its param lists, the params'
/// longer bytes and their lists, taken in order from large chunks and given back all at once
/// with the last node that holds a part of it. A node that changes such a part takes the memory
/// for the new one from the heap; the old bytes stay unused until the storage goes.
class PropertiesArena
{
public:
    /// A new storage held once; `expected` is about how many bytes the tree will take.
    static PropertiesArena *create(size_t expected);

    PropertiesArena(const PropertiesArena &) = delete;
    PropertiesArena &operator=(const PropertiesArena &) = delete;

    void hold() noexcept { m_holders.fetch_add(1, std::memory_order_relaxed); }
    /// Gives the storage back with its last holder.
    void release() noexcept
    {
        if (m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    /// `size` bytes aligned for any object of the tree.
    void *allocate(size_t size)
    {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size_t(m_end - m_next) < size)
            return allocateSlow(size);
        void *p = m_next;
        m_next += size;
        return p;
    }

    /// Room for one block. Blocks get chunks of their own, so that they lie one after the other
    /// in the order they were read, which is the order in which a tree is dropped: the walk over
    /// them reads memory in sequence instead of a line here and there between the params.
    void *allocateBlock()
    {
        constexpr size_t size = (sizeof(Properties) + kAlign - 1) & ~(kAlign - 1);
        if (size_t(m_blockEnd - m_blockNext) < size)
            newBlockChunk(size);
        void *p = m_blockNext;
        m_blockNext += size;
        return p;
    }

    /// Lists of a param, given back with the storage.
    Properties::Param::Extra *newExtra();

    /// Bytes taken so far (for the reader's budget).
    size_t bytesTaken() const { return m_taken; }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kSmallestChunk = size_t(4) << 10;
    static constexpr size_t kLargestChunk = size_t(1) << 20;

    explicit PropertiesArena(size_t expected);
    ~PropertiesArena();
    void *allocateSlow(size_t size);
    void newBlockChunk(size_t size);

    std::atomic<size_t> m_holders{1};
    char *m_next = nullptr;
    char *m_end = nullptr;
    char *m_blockNext = nullptr;
    char *m_blockEnd = nullptr;
    size_t m_nextBlockChunk = kSmallestChunk;
    size_t m_nextChunk;
    size_t m_taken = 0;
    std::vector<void *> m_chunks;
    std::vector<Properties::Param::Extra *> m_extras;
};

}  // namespace Quarvex
