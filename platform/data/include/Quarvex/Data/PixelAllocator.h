#pragma once

#include <cstddef>
#include <cstdint>

/// Process-wide source of pixel memory. Blocks of kHugeBlockThreshold bytes or more are
/// 2 MiB-aligned anonymous mappings advised for transparent huge pages (first touch of 4 KiB
/// pages is the dominant cost of loading on the target machines); smaller ones come from the heap.
/// Freed large blocks are kept for reuse by a request of the same rounded size, up to
/// kDefaultCacheLimit bytes in all (enough for the frames of a typical volume, so switching
/// between datasets of one size reuses them); beyond that they go back to the system at once,
/// so memory drops when a large dataset is closed. Blocks of kReturnedBlockBound bytes or more
/// keep only their addresses in the cache: their pages go back to the system when they are
/// freed (a reuse hands them out zeroed, as a new mapping), so a freed copy of a volume holds no
/// memory. Freed heap blocks stay in the C library's
/// heap, which keeps freed memory for later requests unless it lies at its very top; once
/// kHeapTrimBound bytes of them have been freed, the heap's free pages go back to the system, so
/// closing a dataset of many small frames gives its memory back too. Thread-safe.
namespace Quarvex::PixelAllocator {

inline constexpr size_t kHugePageSize = size_t(2) << 20;
inline constexpr size_t kHugeBlockThreshold = kHugePageSize;
inline constexpr size_t kDefaultCacheLimit = size_t(256) << 20;
inline constexpr size_t kReturnedBlockBound = size_t(16) << 20;
inline constexpr size_t kHeapTrimBound = size_t(64) << 20;

/// A block handed out by allocate(); `fresh` is true when the memory is known to be zero
/// (a new mapping or a reused block whose pages were given back), false for heap memory and
/// other reused blocks.
struct Block
{
    void *data = nullptr;
    size_t size = 0;        ///< bytes requested
    size_t mappedSize = 0;  ///< bytes reserved (multiple of kHugePageSize); 0 for heap blocks
    bool fresh = false;
};

/// Uninitialised memory of at least `bytes` bytes (never null; a zero request gives a valid
/// pointer). Throws std::bad_alloc when the memory cannot be had.
Block allocate(size_t bytes);
/// Returns a block from allocate(); large blocks go to the reuse cache or back to the system.
void release(const Block &block);

/// True when `block` is a 2 MiB-aligned mapping that was advised for huge pages.
bool isHugePageBlock(const Block &block);
/// Whether madvise(MADV_HUGEPAGE) succeeded for the last mapping made (false before the first).
bool lastAdviceSucceeded();

/// Bytes held in the reuse cache and the cap above which released blocks are unmapped.
size_t cachedBytes();
void setCacheLimit(size_t bytes);
/// Unmaps every cached block.
void trimCache();

}  // namespace Quarvex::PixelAllocator
