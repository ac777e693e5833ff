#include <Quarvex/Data/PixelBuffer.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

/// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vmFlagsOf(const void *address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= target && target < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

TEST(PixelAllocatorTest, MemoryDropsWhenALargeDatasetIsClosed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back and ignores heap trims";
#endif
    PixelAllocator::trimCache();
    constexpr size_t kMiB = size_t(1) << 20;
    // A freed block just below the huge-block size raises the C library's threshold for direct
    // mappings, as any running application has, so the frames below come from the heap proper.
    {
        auto warm = PixelBuffer::allocate(PixelAllocator::kHugeBlockThreshold - 4096);
        std::memset(warm.data(), 1, PixelAllocator::kHugeBlockThreshold - 4096);
    }
    const size_t before = Testing::residentBytes();
    {
        // A volume beyond the reuse bound (mapped), and 2D frames of about 1 MiB (heap), each
        // followed by a small allocation that stays, as the objects around a dataset do.
        auto volume
            = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, 512, 512, 520));
        std::memset(volume->rawPointer(), 1, volume->byteSize());
        std::vector<std::unique_ptr<MemImage>> frames;
        std::vector<std::unique_ptr<char[]>> pins;
        for (int i = 0; i < 128; ++i) {
            frames.push_back(
                TypedImage<uint8_t>::uninitialized(ImageDescriptor(PixelType::UInt8, 1000, 1000)));
            std::memset(frames.back()->rawPointer(), 1, frames.back()->byteSize());
            pins.push_back(std::make_unique<char[]>(64));
        }
        const size_t loaded = Testing::residentBytes();
        EXPECT_GT(loaded, before + 350 * kMiB);
        volume.reset();
        frames.clear();
        // At most one bound's worth of freed heap may wait for the next trim.
        EXPECT_LT(Testing::residentBytes(), before + PixelAllocator::kHeapTrimBound + 16 * kMiB)
            << "before " << before / kMiB << " MiB, loaded " << loaded / kMiB << " MiB";
    }
}

TEST(PixelAllocatorTest, LargeBuffersAreAlignedAndAdvisedForHugePages)
{
    PixelAllocator::trimCache();
    auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4096, 4096, 4));
    ASSERT_EQ(image->byteSize(), size_t(64) << 20);
    EXPECT_TRUE(image->buffer().isHugePageBlock());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->rawPointer()) % PixelAllocator::kHugePageSize, 0u);
    EXPECT_TRUE(PixelAllocator::lastAdviceSucceeded());
    EXPECT_NE(vmFlagsOf(image->rawPointer()).find(" hg"), std::string::npos)
        << vmFlagsOf(image->rawPointer());
    EXPECT_EQ(image->pointer()[image->elements() - 1], 0);

    // Small buffers come from the heap.
    auto small = PixelBuffer::allocate(1000);
    EXPECT_FALSE(small.isHugePageBlock());
}

TEST(PixelAllocatorTest, FreedBlocksAreReusedAndZeroedAgain)
{
    PixelAllocator::trimCache();
    const size_t bytes = size_t(5) << 20;
    void *first = nullptr;
    {
        auto buffer = PixelBuffer::allocate(bytes);
        first = buffer.data();
        static_cast<uint8_t *>(buffer.data())[bytes - 1] = 7;
    }
    EXPECT_GE(PixelAllocator::cachedBytes(), bytes);
    auto again = PixelBuffer::zeros(bytes);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(static_cast<uint8_t *>(again.data())[bytes - 1], 0);
}

TEST(PixelAllocatorTest, FreedBlocksBeyondTheCacheBoundGoBackToTheSystem)
{
    PixelAllocator::trimCache();
    // Untouched blocks: address space only. Two fit the bound, the third is unmapped.
    const size_t bytes = PixelAllocator::kDefaultCacheLimit / 2;
    {
        std::vector<PixelBuffer> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(PixelBuffer::allocate(bytes));
    }
    EXPECT_EQ(PixelAllocator::cachedBytes(), PixelAllocator::kDefaultCacheLimit);
    PixelAllocator::trimCache();
    // A single block above the bound is never kept.
    {
        auto big = PixelBuffer::allocate(PixelAllocator::kDefaultCacheLimit + (size_t(2) << 20));
    }
    EXPECT_EQ(PixelAllocator::cachedBytes(), 0u);
}

// A large freed block (a copy of a volume a worker read) gives its pages back at once, though
// the cache keeps its addresses; reused, it reads as zeros and counts as fresh memory.
TEST(PixelAllocatorTest, ALargeFreedBlockGivesItsPagesBack)
{
    PixelAllocator::trimCache();
    constexpr size_t kMiB = size_t(1) << 20;
    const size_t bytes = size_t(96) << 20;
    const size_t before = Testing::residentBytes();
    void *first = nullptr;
    {
        auto buffer = PixelBuffer::allocate(bytes);
        first = buffer.data();
        std::memset(buffer.data(), 7, bytes);
        EXPECT_GT(Testing::residentBytes(), before + bytes - 8 * kMiB);
    }
    // Under the address sanitizer the memset's range check reads the block's shadow (an eighth
    // of its size), which stays mapped: that is the sanitizer's memory, not the block's. The
    // thread sanitizer's shadow of the written block is four times its size.
#if defined(__SANITIZE_ADDRESS__)
    const size_t shadow = bytes / 8;
#elif defined(__SANITIZE_THREAD__)
    const size_t shadow = bytes * 4;
#else
    const size_t shadow = 0;
#endif
    EXPECT_LT(Testing::residentBytes(), before + shadow + 8 * kMiB);
    EXPECT_GE(PixelAllocator::cachedBytes(), bytes);
    auto again = PixelBuffer::zeros(bytes);
    EXPECT_EQ(again.data(), first);
    const auto *p = static_cast<const uint8_t *>(again.data());
    for (size_t i = 0; i < bytes; i += 4096)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[bytes - 1], 0);
}

}  // namespace
}  // namespace Quarvex
