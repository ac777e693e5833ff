#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Block coding of the qvf container: checksums, compression and the size bounds that keep a
/// hostile file from making the reader allocate more than its bytes can expand to.
namespace Quarvex::IO::Detail {

constexpr size_t kBlockHeaderSize = 24;  // u64 stored, u64 raw, u32 codec, u32 crc

/// Whether a stored block or header decodes as declared: an Error::Code::FileFormat with the
/// reason when it is damaged, Error::Code::Failed when the decoder itself could not be made.
using BlockCheck = Utils::Expected<void, Error>;

/// A block ready to write; `stored` points at `storage` or, for raw blocks, at the payload.
struct EncodedBlock
{
    uint64_t rawSize = 0;
    uint32_t codec = 0;
    uint32_t crc = 0;
    const uint8_t *stored = nullptr;
    size_t storedSize = 0;
    std::vector<uint8_t> storage;
};

/// Encodes `size` bytes. codec 0 raw, 1 zstd at `level` (independent frames of about
/// `chunkBytes`, compressed in parallel), 2 zlib. The payload must outlive a raw block.
/// Throws std::runtime_error when compression fails.
EncodedBlock encodeBlock(const void *data, size_t size, uint32_t codec, int level,
                         size_t chunkBytes);

/// How far a zstd block may expand: each 128 KiB of output takes at least a 4-byte run-length
/// block, so a block of empty slices really decodes to about this many times its stored bytes.
/// Every frame is held to what its own blocks can give before the output is allocated.
constexpr uint64_t kZstdMaxRatio = 32768;

/// Largest raw size that `storedSize` bytes of `codec` can decode to: raw 1, zstd
/// kZstdMaxRatio, zlib 1032 times (and 1 KiB).
uint64_t maxRawSize(uint32_t codec, uint64_t storedSize);

/// Decodes a stored block into `out` of exactly `rawSize` bytes and checks its CRC-32 when `crc`
/// is given; a FileFormat error says why the block is damaged.
BlockCheck decodeBlock(const uint8_t *stored, size_t storedSize, uint32_t codec,
                       const uint32_t *crc, void *out, size_t rawSize);

/// Largest header a qvf file may declare. The header is a property tree describing the data;
/// even with large metadata it stays far below this.
constexpr uint64_t kMaxHeaderSize = uint64_t(64) << 20;
/// How far a compressed header may expand: the writer's headers of thousands of alike frames
/// compress about 300 to 1 (400 at most); zstd itself would let a few kilobytes claim the whole
/// header size, and the tree parsed from it costs a few times its text again. Headers up to
/// kSmallHeader bytes are not held to it, and the writer stores a header that would compress
/// further uncompressed, so it never writes one this refuses.
constexpr uint64_t kMaxHeaderRatio = 1024;
constexpr uint64_t kSmallHeader = uint64_t(64) << 10;

/// Decodes a header of `rawSize` declared bytes (codec 0 raw or 1 zstd) into `out`, growing the
/// text only as far as the stored bytes really decode, so memory follows the input and not the
/// declared size; a FileFormat error says why the header is damaged.
BlockCheck decodeHeader(const uint8_t *stored, size_t storedSize, uint32_t codec, uint64_t rawSize,
                        std::string &out);

/// Whether the reader takes a header of `rawSize` bytes stored in `storedSize` bytes of `codec`.
bool headerWithinRatio(uint32_t codec, uint64_t storedSize, uint64_t rawSize);

/// Checks that a stored block can decode to exactly `rawSize` bytes as far as its framing tells
/// (every zstd frame's declared size within what its raw, run-length and compressed blocks can
/// give), without decoding it; used before the output is allocated.
BlockCheck checkBlockFraming(const uint8_t *stored, size_t storedSize, uint32_t codec,
                             uint64_t rawSize);

/// CRC-32 (the zlib polynomial) of a buffer, computed in parallel for large ones.
uint32_t crc32(const void *data, size_t size);

}  // namespace Quarvex::IO::Detail
