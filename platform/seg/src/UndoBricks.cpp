/*
 * Cuts a frame's pixels into a grid of bricks, keeps each as compressed bytes plus a hash, and
 * writes them back, so that equal content can be shared instead of stored again. BrickLayout::of
 * fixes the grid, bricksIn picks the bricks a voxel box touches, captureBricks gathers, hashes and
 * compresses them, and writeBricks unpacks chunks into an image of the same layout. Hashes cover
 * the uncompressed rows in storage order, so captured, zero-filled and stored bricks compare
 * directly. A chunk's bytes count toward an account from adopt() until its destruction. File
 * removals run separately on detached threads, tracked by a counter under a mutex.
 */
#include "UndoBricks.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/MemImage.h>

#define XXH_INLINE_ALL
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace Quarvex::Seg::internal {

namespace {

// zstd level of the bricks: label maps are long runs, which the fastest levels already shrink
// to a few hundred bytes per brick.
constexpr int kCompressionLevel = 1;

// Brick loops over fewer bytes than this stay on the calling thread: waking the thread team costs
// more than it saves, and much more on a loaded machine.
constexpr size_t kParallelBytes = 4u << 20;

// Per-thread zstd contexts and scratch buffer, so the brick loops allocate nothing.
struct ThreadTools
{
    ZSTD_CCtx *compressor = ZSTD_createCCtx();
    ZSTD_DCtx *decompressor = ZSTD_createDCtx();
    // Holds one uncompressed brick. It must stay separate from `packed`, because compress() reads
    // from here while writing there.
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    ~ThreadTools()
    {
        ZSTD_freeCCtx(compressor);
        ZSTD_freeDCtx(decompressor);
    }
};

// Built on a thread's first call and reused by its later ones, so any call may overwrite what an
// earlier one left in the buffers. Use the reference only on the thread that asked for it.
ThreadTools &threadTools()
{
    thread_local ThreadTools tools;
    return tools;
}

struct BrickBox
{
    int x0, y0, z0, x1, y1, z1;  // exclusive upper ends
};

// Splits the brick number with x running fastest, the inverse of the numbering in bricksIn(). With
// nx = 4 and ny = 3, brick 17 gives ix = 1, iy = 4 % 3 = 1 and iz = 17 / 12 = 1. The grid must not
// be empty, since nx and ny are divisors.
BrickBox brickBox(const BrickLayout &l, uint32_t brick)
{
    const int ix = int(brick % uint32_t(l.nx));
    const int iy = int((brick / uint32_t(l.nx)) % uint32_t(l.ny));
    const int iz = int(brick / (uint32_t(l.nx) * uint32_t(l.ny)));
    BrickBox b;
    b.x0 = ix * l.bx;
    b.y0 = iy * l.by;
    b.z0 = iz * l.bz;
    // Cuts the last brick of an axis at the frame's edge: at width 300 and bx 128, the third brick
    // spans columns 256 to 300 and is 44 wide.
    b.x1 = std::min(l.width, b.x0 + l.bx);
    b.y1 = std::min(l.height, b.y0 + l.by);
    b.z1 = std::min(l.slices, b.z0 + l.bz);
    return b;
}

// Walks a brick's rows in storage order: calls `copy(imageOffset, packedOffset, rowBytes)` for
// each row, where the packed offset counts the brick's rows one after another. Returns the
// brick's byte count.
template <class CopyRow> size_t forEachBrickRow(const BrickLayout &l, uint32_t brick, CopyRow copy)
{
    const BrickBox b = brickBox(l, brick);
    const size_t voxel = l.voxelBytes();
    const size_t row = size_t(b.x1 - b.x0) * voxel;
    size_t n = 0;
    for (int z = b.z0; z < b.z1; ++z) {
        for (int y = b.y0; y < b.y1; ++y) {
            // Assumes rows and slices follow each other without padding. The cast on z makes the
            // whole product size_t, so large volumes do not overflow int.
            const size_t offset = ((size_t(z) * l.height + y) * l.width + b.x0) * voxel;
            copy(offset, n, row);
            n += row;
        }
    }
    return n;
}

// Copies a brick into `out` (rows one after another); returns its byte count.
size_t gather(const uint8_t *image, const BrickLayout &l, uint32_t brick, uint8_t *out)
{
    return forEachBrickRow(l, brick, [&](size_t offset, size_t n, size_t row) {
        std::memcpy(out + n, image + offset, row);
    });
}

// Copies a packed brick (as written by gather) back into the image.
void scatter(uint8_t *image, const BrickLayout &l, uint32_t brick, const uint8_t *in)
{
    forEachBrickRow(l, brick, [&](size_t offset, size_t n, size_t row) {
        std::memcpy(image + offset, in + n, row);
    });
}

BrickHash hashOf(const uint8_t *data, size_t size)
{
    const XXH128_hash_t h = XXH3_128bits(data, size);
    return {h.low64, h.high64};
}

ChunkPtr compress(const uint8_t *raw, size_t size, BrickHash hash, ThreadTools &tools)
{
    auto chunk = std::make_shared<UndoChunk>();
    tools.packed.resize(ZSTD_compressBound(size));
    const size_t packed = ZSTD_compressCCtx(tools.compressor, tools.packed.data(),
                                            tools.packed.size(), raw, size, kCompressionLevel);
    if (ZSTD_isError(packed)) {
        // Cannot happen with a large enough output; keep the raw bytes as a zstd raw frame would.
        throw std::runtime_error(std::string("Brick compression failed: ")
                                 + ZSTD_getErrorName(packed));
    }
    // Copies only the bytes written, not the worst-case buffer, so the chunk stays small and its
    // size is the figure adopt() accounts for.
    chunk->compressed.assign(tools.packed.begin(), tools.packed.begin() + long(packed));
    chunk->rawSize = uint32_t(size);
    chunk->hash = hash;
    return chunk;
}

// State of the background removals, never destroyed: detached workers may still run while
// the process exits.
struct BackgroundDeletes
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

BackgroundDeletes &backgroundDeletes()
{
    static auto *state = new BackgroundDeletes;
    return *state;
}

}  // namespace

// Subtracts what adopt() added, so `compressed` must keep its length once the chunk is adopted.
// The shared pointer keeps the counter alive even when the chunk outlasts its recorder.
UndoChunk::~UndoChunk()
{
    if (account)
        account->bytes.fetch_sub(int64_t(compressed.size()), std::memory_order_relaxed);
}

void UndoChunk::adopt(const std::shared_ptr<UndoAccount> &owner) const
{
    // The first owner stays, so a chunk shared by many levels is counted once. Only the byte
    // counter is atomic; `account` is a plain member, so calls for the same chunk must not
    // overlap.
    if (account || !owner)
        return;
    account = owner;
    account->bytes.fetch_add(int64_t(compressed.size()), std::memory_order_relaxed);
}

BrickLayout BrickLayout::of(PixelType type, int width, int height, int slices, int channels)
{
    BrickLayout l;
    l.pixelType = type;
    l.width = std::max(width, 0);
    l.height = std::max(height, 0);
    l.slices = std::max(slices, 0);
    l.channels = std::max(channels, 0);
    // About 32 KB of a uint8 map per brick: small enough that a brush stroke touches a few,
    // large enough that the brick tables stay small.
    if (l.slices > 1) {
        l.bx = l.by = l.bz = 32;
    } else {
        l.bx = l.by = 128;
        l.bz = 1;
    }
    // An empty frame keeps nx, ny and nz at zero, which makes brickCount() zero.
    if (l.width == 0 || l.height == 0 || l.slices == 0 || l.channels == 0)
        return l;
    // Rounds up so that a partial brick covers the rest: (300 + 127) / 128 = 3 bricks for 300
    // columns.
    l.nx = (l.width + l.bx - 1) / l.bx;
    l.ny = (l.height + l.by - 1) / l.by;
    l.nz = (l.slices + l.bz - 1) / l.bz;
    return l;
}

BrickLayout BrickLayout::of(const ImageDescriptor &d)
{
    return of(d.pixelType, d.width, d.height, d.slices, d.channels);
}

size_t BrickLayout::voxelBytes() const
{
    return size_t(channels) * size_t(pixelTypeSize(pixelType));
}

bool BrickLayout::operator==(const BrickLayout &o) const
{
    // nx, ny and nz are left out because of() derives them from the sizes compared here.
    return pixelType == o.pixelType && width == o.width && height == o.height && slices == o.slices
           && channels == o.channels && bx == o.bx && by == o.by && bz == o.bz;
}

std::vector<uint32_t> BrickLayout::bricksIn(const int lower[3], const int upper[3]) const
{
    std::vector<uint32_t> result;
    const int size[3] = {width, height, slices};
    const int brick[3] = {bx, by, bz};
    int first[3], last[3];
    for (int a = 0; a < 3; ++a) {
        const int lo = std::max(lower[a], 0);
        // `upper` is inclusive, hence the size minus one. With 32-voxel bricks, the range 30 to 70
        // touches bricks 0 to 2.
        const int hi = std::min(upper[a], size[a] - 1);
        // The box is inverted or lies wholly outside the frame on this axis, so it touches no
        // brick.
        if (hi < lo)
            return result;
        first[a] = lo / brick[a];
        last[a] = hi / brick[a];
    }
    // Visiting z, then y, then x yields the brick numbers in ascending order without duplicates.
    for (int z = first[2]; z <= last[2]; ++z) {
        for (int y = first[1]; y <= last[1]; ++y) {
            for (int x = first[0]; x <= last[0]; ++x)
                result.push_back(uint32_t((z * ny + y) * nx + x));
        }
    }
    return result;
}

void captureBricks(const MemImage &image, const BrickLayout &layout,
                   const std::vector<uint32_t> &bricks, const std::vector<ChunkPtr> *base,
                   std::vector<ChunkPtr> &out)
{
    // Sized before the loop so that each thread fills its own slots without a lock or a
    // reallocation.
    out.assign(bricks.size(), nullptr);
    const auto *pixels = static_cast<const uint8_t *>(image.rawPointer());
    const long count = long(bricks.size());
    const size_t maxBytes = layout.maxBrickBytes();
    // An exception must not leave an OpenMP loop, so a failing brick only sets this flag and the
    // throw follows after the loop. `out` then still has null entries for the failed bricks.
    bool failed = false;
#pragma omp parallel for schedule(dynamic, 16) if (size_t(count) * maxBytes >= kParallelBytes)
    for (long i = 0; i < count; ++i) {
        ThreadTools &tools = threadTools();
        tools.raw.resize(maxBytes);
        const uint32_t brick = bricks[size_t(i)];
        const size_t size = gather(pixels, layout, brick, tools.raw.data());
        const BrickHash hash = hashOf(tools.raw.data(), size);
        // `base` is indexed by brick number, while `out` is indexed by position in the list. A
        // base that is too short or has a null entry counts as changed content.
        const ChunkPtr *previous = base && brick < base->size() ? &(*base)[brick] : nullptr;
        // Equal hashes are taken as equal content, without comparing bytes. Sharing the old chunk
        // saves both the compression and the memory.
        if (previous && *previous && (*previous)->hash == hash) {
            out[size_t(i)] = *previous;
            continue;
        }
        try {
            out[size_t(i)] = compress(tools.raw.data(), size, hash, tools);
        } catch (const std::exception &) {
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed)
        throw std::runtime_error("Brick compression failed");
}

namespace {

// Must agree with the count forEachBrickRow() returns, or zero bricks would hash differently from
// gathered ones.
size_t brickBytes(const BrickLayout &layout, uint32_t brick)
{
    const BrickBox b = brickBox(layout, brick);
    return size_t(b.x1 - b.x0) * size_t(b.y1 - b.y0) * size_t(b.z1 - b.z0) * layout.voxelBytes();
}

}  // namespace

void captureZeroBricks(const BrickLayout &layout, const std::vector<uint32_t> &bricks,
                       const std::vector<ChunkPtr> *base, std::vector<ChunkPtr> &out)
{
    out.assign(bricks.size(), nullptr);
    // A grid has at most eight brick sizes (the inner ones and the cut ones at the far ends).
    std::vector<std::pair<size_t, ChunkPtr>> bySize;
    // Size alone can be the key, because zero bricks of equal length have the same bytes whatever
    // their shape. A 300 x 200 single-channel uint8 slice has six bricks but only four sizes:
    // 16384, 5632, 9216 and 3168 bytes.
    for (size_t i = 0; i < bricks.size(); ++i) {
        const size_t size = brickBytes(layout, bricks[i]);
        auto known = std::find_if(bySize.begin(), bySize.end(),
                                  [&](const auto &entry) { return entry.first == size; });
        if (known == bySize.end()) {
            ThreadTools &tools = threadTools();
            // assign() rather than resize(), since the buffer may still hold another brick's
            // pixels.
            tools.raw.assign(size, 0);
            const BrickHash hash = hashOf(tools.raw.data(), size);
            bySize.emplace_back(size, compress(tools.raw.data(), size, hash, tools));
            // emplace_back() may have moved the entries, so the iterator is taken anew.
            known = bySize.end() - 1;
        }
        const ChunkPtr *previous = base && bricks[i] < base->size() ? &(*base)[bricks[i]] : nullptr;
        out[i] = previous && *previous && (*previous)->hash == known->second->hash ? *previous
                                                                                   : known->second;
    }
}

void hashZeroBricks(const BrickLayout &layout, const std::vector<uint32_t> &bricks,
                    std::vector<BrickHash> &out)
{
    out.assign(bricks.size(), BrickHash());
    std::vector<std::pair<size_t, BrickHash>> bySize;
    std::vector<uint8_t> zeros;
    for (size_t i = 0; i < bricks.size(); ++i) {
        const size_t size = brickBytes(layout, bricks[i]);
        auto known = std::find_if(bySize.begin(), bySize.end(),
                                  [&](const auto &entry) { return entry.first == size; });
        if (known == bySize.end()) {
            // assign() also covers a size larger than the one before; the buffer only ever holds
            // zeros.
            zeros.assign(size, 0);
            bySize.emplace_back(size, hashOf(zeros.data(), size));
            known = bySize.end() - 1;
        }
        out[i] = known->second;
    }
}

void hashBricks(const MemImage &image, const BrickLayout &layout,
                const std::vector<uint32_t> &bricks, std::vector<BrickHash> &out)
{
    out.assign(bricks.size(), BrickHash());
    const auto *pixels = static_cast<const uint8_t *>(image.rawPointer());
    const long count = long(bricks.size());
    const size_t maxBytes = layout.maxBrickBytes();
#pragma omp parallel for schedule(dynamic, 16) if (size_t(count) * maxBytes >= kParallelBytes)
    for (long i = 0; i < count; ++i) {
        ThreadTools &tools = threadTools();
        tools.raw.resize(maxBytes);
        const size_t size = gather(pixels, layout, bricks[size_t(i)], tools.raw.data());
        // Hashes the same bytes as captureBricks(), so the result can be compared with a chunk's
        // stored hash.
        out[size_t(i)] = hashOf(tools.raw.data(), size);
    }
}

// The image must have the layout's size and pixel type, and every chunk must be non-null; neither
// is checked here. List each brick once: different bricks never overlap, which is what lets the
// threads write without locks.
bool writeBricks(MemImage &image, const BrickLayout &layout,
                 const std::vector<std::pair<uint32_t, ChunkPtr>> &bricks)
{
    auto *pixels = static_cast<uint8_t *>(image.rawPointer());
    const long count = long(bricks.size());
    const size_t maxBytes = layout.maxBrickBytes();
    bool ok = true;
#pragma omp parallel for schedule(dynamic, 4) if (size_t(count) * maxBytes >= kParallelBytes)
    for (long i = 0; i < count; ++i) {
        ThreadTools &tools = threadTools();
        tools.raw.resize(maxBytes);
        const auto &[brick, chunk] = bricks[size_t(i)];
        const BrickBox b = brickBox(layout, brick);
        const size_t expected
            = size_t(b.x1 - b.x0) * size_t(b.y1 - b.y0) * size_t(b.z1 - b.z0) * layout.voxelBytes();
        const size_t size
            = ZSTD_decompressDCtx(tools.decompressor, tools.raw.data(), tools.raw.size(),
                                  chunk->compressed.data(), chunk->compressed.size());
        // Unpacking goes to scratch memory and is checked first, so a bad chunk leaves its brick's
        // old pixels in place. The exact size matters: a full 16384-byte brick would unpack
        // without error in the slot of a cut 3168-byte one. After a false return the image can mix
        // old and new bricks.
        if (ZSTD_isError(size) || size != expected) {
#pragma omp atomic write
            ok = false;
            continue;
        }
        scatter(pixels, layout, brick, tools.raw.data());
    }
    return ok;
}

ChunkPtr chunkFromStored(std::vector<uint8_t> compressed, uint32_t rawSize, BrickHash hash)
{
    ThreadTools &tools = threadTools();
    tools.raw.resize(rawSize);
    const size_t size = ZSTD_decompressDCtx(tools.decompressor, tools.raw.data(), rawSize,
                                            compressed.data(), compressed.size());
    // The output limit of `rawSize` turns longer content into a zstd error, the size test catches
    // shorter content, and the hash catches changed bytes of the right length.
    if (ZSTD_isError(size) || size != rawSize || hashOf(tools.raw.data(), size) != hash)
        return nullptr;
    // The new chunk has no account yet, so its bytes are not counted until adopt() is called.
    auto chunk = std::make_shared<UndoChunk>();
    chunk->compressed = std::move(compressed);
    chunk->rawSize = rawSize;
    chunk->hash = hash;
    return chunk;
}

void removeFilesInBackground(std::vector<std::string> paths, std::string folderToRemoveWhenEmpty)
{
    BackgroundDeletes &state = backgroundDeletes();
    {
        // Counted before the thread starts, so a wait right after this call cannot see zero and
        // return too early.
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.running;
    }
    std::thread([paths = std::move(paths), folder = std::move(folderToRemoveWhenEmpty)] {
        for (const std::string &path : paths) {
            // The error_code overload does not throw; an exception leaving the thread would end
            // the process. A file that is already gone is not an error and logs nothing.
            std::error_code error;
            std::filesystem::remove(path, error);
            if (error)
                QVX_LOG_WARN("Seg.Undo", "Could not remove {}: {}", path, error.message());
        }
        // Comes after the files, since their removal may be what empties the folder. A folder that
        // still holds something stays.
        if (!folder.empty()) {
            std::error_code error;
            if (std::filesystem::is_directory(folder, error)
                && std::filesystem::is_empty(folder, error))
                std::filesystem::remove(folder, error);
        }
        BackgroundDeletes &s = backgroundDeletes();
        // The count changes under the mutex the waiter tests it with, so the wake-up cannot fall
        // between its test and its sleep.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (--s.running == 0)
            s.idle.notify_all();
    }).detach();
}

void waitForBackgroundDeletes()
{
    BackgroundDeletes &state = backgroundDeletes();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Waits for the shared count to reach zero, without a time limit, so removals that other
    // threads start meanwhile can prolong the wait.
    state.idle.wait(lock, [&] { return state.running == 0; });
}

}  // namespace Quarvex::Seg::internal
