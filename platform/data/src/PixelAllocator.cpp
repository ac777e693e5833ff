#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/PixelAllocator.h>

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace Quarvex::PixelAllocator {

namespace {

constexpr const char *kLogCategory = "PixelAllocator";

struct Cache
{
    std::mutex mutex;
    struct Entry
    {
        void *data;
        bool zero;  // its pages were given back: it reads as zeros
    };
    std::multimap<size_t, Entry> blocks;  // mapped size → block
    size_t bytes = 0;
    size_t limit = kDefaultCacheLimit;
};

Cache &cache()
{
    // Leaked on purpose: buffers may be released from static destructors of other libraries.
    static Cache *instance = new Cache;
    return *instance;
}

std::atomic<bool> g_lastAdvice{false};
// Heap bytes freed since the heap was last trimmed.
std::atomic<size_t> g_heapFreed{0};
std::once_flag g_adviceWarning;

size_t roundUpToHugePage(size_t bytes)
{
    return (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

void *mapAligned(size_t mappedSize)
{
    // Over-reserve by one huge page and trim both ends to get 2 MiB alignment.
    const size_t reserve = mappedSize + kHugePageSize;
    void *raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePageSize - 1) & ~uintptr_t(kHugePageSize - 1);
    const size_t head = aligned - start;
    const size_t tail = reserve - head - mappedSize;
    if (head > 0)
        munmap(raw, head);
    if (tail > 0)
        munmap(reinterpret_cast<void *>(aligned + mappedSize), tail);
    void *block = reinterpret_cast<void *>(aligned);
    const bool advised = madvise(block, mappedSize, MADV_HUGEPAGE) == 0;
    g_lastAdvice.store(advised);
    if (!advised) {
        std::call_once(g_adviceWarning, [] {
            QVX_LOG_WARN(kLogCategory,
                         "madvise(MADV_HUGEPAGE) failed; image buffers use normal pages");
        });
    }
    return block;
}

}  // namespace

Block allocate(size_t bytes)
{
    Block block;
    block.size = bytes;
    if (bytes < kHugeBlockThreshold) {
        block.data = std::malloc(bytes > 0 ? bytes : 1);
        if (!block.data)
            throw std::bad_alloc();
        return block;
    }
    block.mappedSize = roundUpToHugePage(bytes);
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.blocks.find(block.mappedSize);
        if (it != c.blocks.end()) {
            block.data = it->second.data;
            block.fresh = it->second.zero;
            c.bytes -= it->first;
            c.blocks.erase(it);
            return block;
        }
    }
    block.data = mapAligned(block.mappedSize);
    block.fresh = true;
    return block;
}

void release(const Block &block)
{
    if (!block.data)
        return;
    if (block.mappedSize == 0) {
        std::free(block.data);
#ifdef __GLIBC__
        // Frees from the middle of the heap (below later allocations) stay with the C library
        // until a trim; one trim per bound keeps its cost small against the memory freed. The
        // exchange lets only one of several threads crossing the bound at once do it.
        const size_t freed = g_heapFreed.fetch_add(block.size) + block.size;
        if (freed >= kHeapTrimBound && g_heapFreed.exchange(0) >= kHeapTrimBound)
            malloc_trim(0);
#endif
        return;
    }
    // A large block gives its pages back at once and keeps only its addresses for reuse, so
    // memory drops when a large buffer is freed (done outside the lock: it takes a while).
    const bool returned = block.mappedSize >= kReturnedBlockBound
                          && madvise(block.data, block.mappedSize, MADV_DONTNEED) == 0;
    Cache &c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.bytes + block.mappedSize <= c.limit) {
            c.blocks.emplace(block.mappedSize, Cache::Entry{block.data, returned});
            c.bytes += block.mappedSize;
            return;
        }
    }
    munmap(block.data, block.mappedSize);
}

bool isHugePageBlock(const Block &block)
{
    return block.mappedSize > 0
           && (reinterpret_cast<uintptr_t>(block.data) & (kHugePageSize - 1)) == 0;
}

bool lastAdviceSucceeded()
{
    return g_lastAdvice.load();
}

size_t cachedBytes()
{
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.bytes;
}

void setCacheLimit(size_t bytes)
{
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.limit = bytes;
}

void trimCache()
{
    std::multimap<size_t, Cache::Entry> blocks;
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        blocks.swap(c.blocks);
        c.bytes = 0;
    }
    for (const auto &[size, entry] : blocks)
        munmap(entry.data, size);
}

}  // namespace Quarvex::PixelAllocator
