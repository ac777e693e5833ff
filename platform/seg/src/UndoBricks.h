#pragma once

// Bricks of label-map frames as the undo history keeps them: compressed content plus a 128-bit
// hash, shared between the levels whose state holds the same brick.

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class MemImage;
class SharedImage;

namespace Seg::internal {

/// Bytes of compressed bricks held by one recorder.
struct UndoAccount
{
    std::atomic<int64_t> bytes{0};
};

struct BrickHash
{
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const BrickHash &o) const { return low == o.low && high == o.high; }
    bool operator!=(const BrickHash &o) const { return !(*this == o); }
};

struct UndoChunk
{
    std::vector<uint8_t> compressed;
    uint32_t rawSize = 0;
    BrickHash hash;
    /// Set once, when a recorder takes the chunk over; the destructor gives the bytes back.
    mutable std::shared_ptr<UndoAccount> account;

    UndoChunk() = default;
    UndoChunk(const UndoChunk &) = delete;
    UndoChunk &operator=(const UndoChunk &) = delete;
    ~UndoChunk();
    void adopt(const std::shared_ptr<UndoAccount> &owner) const;
};
using ChunkPtr = std::shared_ptr<const UndoChunk>;

/// The brick grid of a frame.
struct BrickLayout
{
    PixelType pixelType = PixelType::UInt8;
    int width = 0, height = 0, slices = 0, channels = 0;
    int bx = 1, by = 1, bz = 1;  // brick size in voxels
    int nx = 0, ny = 0, nz = 0;  // bricks per axis

    static BrickLayout of(PixelType type, int width, int height, int slices, int channels);
    static BrickLayout of(const ImageDescriptor &descriptor);
    size_t voxelBytes() const;
    size_t brickCount() const { return size_t(nx) * size_t(ny) * size_t(nz); }
    size_t maxBrickBytes() const { return size_t(bx) * by * bz * voxelBytes(); }
    bool operator==(const BrickLayout &o) const;
    bool operator!=(const BrickLayout &o) const { return !(*this == o); }
    /// Bricks that intersect the inclusive voxel box [lower, upper].
    std::vector<uint32_t> bricksIn(const int lower[3], const int upper[3]) const;
};

/// What the recorder knows of one frame: its bricks, and (for the map's state) the frame object
/// and version those bricks describe.
struct UndoFrameState
{
    BrickLayout layout;
    std::vector<ChunkPtr> bricks;
    std::weak_ptr<SharedImage> image;
    uint64_t version = 0;
};

struct UndoFrameDelta
{
    uint64_t frame = 0;
    BrickLayout layout;
    bool full = false;  // every brick is listed; the frame's grid may differ from the state before
    std::vector<std::pair<uint32_t, ChunkPtr>> bricks;
};

struct UndoComponentState
{
    std::string id;
    std::optional<Properties> state;  // none: the component was not on the label map
};

struct UndoLevelData
{
    uint64_t sequence = 0;
    std::optional<uint64_t> parent;  // sequence of the level before; none for a full level
    bool full = false;               // holds every brick of every frame
    std::vector<UndoFrameDelta> frames;
    std::vector<UndoComponentState> components;
    uint64_t recordBytes = 0;  // bytes of this record apart from the chunks
};

/// Hashes (and, when they differ from `base`, compresses) the listed bricks of a frame on all
/// cores. `out[i]` is `base[bricks[i]]` when the content equals it, else a new chunk. Without a
/// base every listed brick becomes a new chunk.
void captureBricks(const MemImage &image, const BrickLayout &layout,
                   const std::vector<uint32_t> &bricks, const std::vector<ChunkPtr> *base,
                   std::vector<ChunkPtr> &out);
/// What captureBricks() gives for a frame whose pixels are all zero, without reading it: bricks
/// of one size share one chunk (or take `base`'s chunk when it holds the same content).
void captureZeroBricks(const BrickLayout &layout, const std::vector<uint32_t> &bricks,
                       const std::vector<ChunkPtr> *base, std::vector<ChunkPtr> &out);
/// Hashes the listed bricks of a frame on all cores.
void hashBricks(const MemImage &image, const BrickLayout &layout,
                const std::vector<uint32_t> &bricks, std::vector<BrickHash> &out);
/// What hashBricks() gives for a frame whose pixels are all zero, without reading it.
void hashZeroBricks(const BrickLayout &layout, const std::vector<uint32_t> &bricks,
                    std::vector<BrickHash> &out);
/// Writes the chunks into their bricks on all cores; false when one does not decompress to the
/// brick's size (the other bricks are written all the same).
bool writeBricks(MemImage &image, const BrickLayout &layout,
                 const std::vector<std::pair<uint32_t, ChunkPtr>> &bricks);
/// A chunk from stored compressed bytes; null when they do not decompress to `rawSize` bytes
/// with that hash.
ChunkPtr chunkFromStored(std::vector<uint8_t> compressed, uint32_t rawSize, BrickHash hash);

/// Removes files on a detached worker; waitForBackgroundDeletes() waits until every removal
/// started so far has finished.
void removeFilesInBackground(std::vector<std::string> paths, std::string folderToRemoveWhenEmpty);
void waitForBackgroundDeletes();

}  // namespace Seg::internal
}  // namespace Quarvex
