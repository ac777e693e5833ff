/*
 * Encodes and decodes the stored blocks of a file as raw bytes, zstd or zlib, with a checksum over
 * the raw content. Large zstd blocks are split into independent frames, so that workers can code
 * them in parallel and write to separate ranges. Decoding first holds the declared sizes against
 * what the stored bytes could give, walking the zstd frame and block headers, and only then
 * produces output. Headers take a separate streaming path whose memory grows with what is really
 * decoded.
 */
#include "QvfBlocks.h"

#include "Deflate.h"
#include "Parallel.h"

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Quarvex::IO::Detail {

namespace {

constexpr size_t kCrcChunk = size_t(4) << 20;
// Deflate expands at most 1032:1; the slack covers stream headers.
constexpr uint64_t kDeflateMaxRatio = 1032;
// The smallest zstd block that gives anything: a run-length block (3 header bytes and the byte
// repeated), which gives at most ZSTD_BLOCKSIZE_MAX (128 KiB) bytes.
constexpr uint64_t kZstdMinBlock = 4;
// 131072 bytes from 4 stored ones is a ratio of 32768, which kZstdMaxRatio has to equal.
static_assert(uint64_t(ZSTD_BLOCKSIZE_MAX) / kZstdMinBlock == kZstdMaxRatio);

struct CCtxDeleter
{
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter
{
    void operator()(ZSTD_DCtx *c) const { ZSTD_freeDCtx(c); }
};

/// One zstd frame of a block: where it is stored and where its content goes.
struct Frame
{
    // Offsets count from the start of the stored block and of the output. The output ranges of
    // successive frames follow each other without overlap, which lets workers fill them without
    // locking.
    size_t srcOffset = 0;
    size_t srcSize = 0;
    size_t dstOffset = 0;
    size_t dstSize = 0;
};

/// A stored block or header that is not what its declaration says.
Utils::Unexpected<Error> damaged(std::string reason)
{
    return makeError(Error::Code::FileFormat, std::move(reason));
}

// Reads up to 4 bytes, least significant first; the 3 bytes 25 00 00 give 37.
uint32_t readLe(const uint8_t *p, size_t bytes)
{
    uint32_t v = 0;
    for (size_t i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

/// How much a zstd frame's blocks decode to. Raw and run-length blocks carry their size; a
/// compressed block gives at most the frame's largest block.
struct FrameCapacity
{
    // Bounds on the decoded size: a raw block of 100 bytes and a compressed one in a frame with
    // 128 KiB blocks give least 100 and most 131172.
    uint64_t least = 0;
    uint64_t most = 0;
};

/// Walks the block headers of the frame of `size` bytes at `src` (as
/// ZSTD_findFrameCompressedSize delimited it), without decoding anything.
Utils::Expected<FrameCapacity, Error> frameCapacity(const uint8_t *src, size_t size)
{
    constexpr uint32_t kFrameMagic = 0xFD2FB528u;
    constexpr size_t kBlockHeader = 3;
    // A compressed block holds at least a literals header and a sequence count.
    constexpr size_t kMinCompressedBlock = 2;
    if (size < 4)
        return damaged("corrupt compressed data (frame cut off)");
    if (readLe(src, 4) != kFrameMagic)
        return FrameCapacity{};  // a skippable frame: decodes to nothing
    if (size < 5)
        return damaged("corrupt compressed data (frame cut off)");
    // One byte says which fields follow: the top two bits give the width of the content size, bit
    // 5 a single segment, bit 2 a trailing checksum and the lowest two bits the width of the
    // dictionary id.
    const uint8_t descriptor = src[4];
    const unsigned sizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor >> 5) & 1;
    const bool checksum = (descriptor >> 2) & 1;
    static constexpr size_t kDictionaryIdBytes[4] = {0, 1, 2, 4};
    static constexpr size_t kContentSizeBytes[4] = {0, 2, 4, 8};
    // Flag 0 means that no content size is stored, except in a single-segment frame, where it
    // means one byte.
    const size_t contentSizeBytes
        = sizeFlag == 0 && singleSegment ? 1 : kContentSizeBytes[sizeFlag];
    size_t offset = 5;
    uint64_t blockMax = ZSTD_BLOCKSIZE_MAX;
    if (!singleSegment) {
        if (size < offset + 1)
            return damaged("corrupt compressed data (frame cut off)");
        const uint8_t window = src[offset++];
        // The upper five bits are an exponent and the lower three add eighths: 0x0A gives 2048 + 2
        // * 256 = 2560, and no block of that frame may exceed it.
        const uint64_t base = uint64_t(1) << (10 + (window >> 3));
        blockMax = std::min<uint64_t>(blockMax, base + (base / 8) * (window & 7));
    }
    offset += kDictionaryIdBytes[descriptor & 3];
    if (size < offset + contentSizeBytes)
        return damaged("corrupt compressed data (frame cut off)");
    // Such a frame has no window byte; its window is the content size, which then also limits the
    // blocks.
    if (singleSegment) {
        uint64_t content = 0;
        for (size_t i = contentSizeBytes; i-- > 0;)
            content = (content << 8) | src[offset + i];
        // The two-byte form stores the size less 256, so a stored 44 means 300.
        if (contentSizeBytes == 2)
            content += 256;
        blockMax = std::min<uint64_t>(blockMax, content);
    }
    offset += contentSizeBytes;
    FrameCapacity capacity;
    bool last = false;
    while (!last) {
        // The offset has been checked against the size at each step, so this cannot wrap. Each
        // round uses up at least the 3 header bytes, so the loop ends even on damaged data.
        if (size - offset < kBlockHeader)
            return damaged("corrupt compressed data (block cut off)");
        const uint32_t header = readLe(src + offset, kBlockHeader);
        offset += kBlockHeader;
        // Bit 0 marks the last block, bits 1 and 2 give the type and the rest the size: 37 is the
        // last block, type 2 (compressed), 4 bytes long.
        last = header & 1;
        const uint32_t type = (header >> 1) & 3;
        const uint64_t blockSize = header >> 3;
        // A run-length block stores a single byte however long the run is; its size field counts
        // decoded bytes.
        const size_t payload = type == 1 ? 1 : size_t(blockSize);
        // Type 3 is reserved. Oversized blocks have to be refused here, as the capacity computed
        // below depends on the limit.
        if (type == 3 || blockSize > blockMax || size - offset < payload
            || (type == 2 && payload < kMinCompressedBlock))
            return damaged("corrupt compressed data (bad block)");
        if (type == 2) {
            capacity.most += blockMax;
        } else {
            capacity.least += blockSize;
            capacity.most += blockSize;
        }
        offset += payload;
    }
    if (checksum)
        offset += 4;
    // Catches a checksum that runs past the end as well as bytes left over behind it.
    if (offset != size)
        return damaged("corrupt compressed data (frame size)");
    return capacity;
}

// Lists the frames of a zstd block and where each one's output belongs, without decoding. The
// frames must use up all stored bytes and add up to exactly rawSize; an empty block with rawSize 0
// gives an empty list.
BlockCheck splitFrames(const uint8_t *src, size_t size, size_t rawSize, std::vector<Frame> &out)
{
    size_t offset = 0;
    size_t produced = 0;
    while (offset < size) {
        const size_t frameSize = ZSTD_findFrameCompressedSize(src + offset, size - offset);
        if (ZSTD_isError(frameSize))
            return damaged(
                fmt::format("corrupt compressed data ({})", ZSTD_getErrorName(frameSize)));
        const unsigned long long content = ZSTD_getFrameContentSize(src + offset, frameSize);
        // The output offset of the next frame follows from this size, so a frame that does not
        // state it cannot be placed. encodeBlock() therefore has zstd store it.
        if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN)
            return damaged("compressed data without content size");
        // Checked against what the blocks can really give before any output exists.
        const auto capacity = frameCapacity(src + offset, frameSize);
        if (!capacity)
            return Utils::makeUnexpected(capacity.error());
        if (content > capacity->most)
            return damaged("compressed frame claims more than its blocks hold");
        if (content < capacity->least)
            return damaged("compressed frame claims less than its blocks hold");
        // The total so far never exceeds rawSize, so the subtraction cannot wrap, and no frame can
        // be placed beyond the output.
        if (content > rawSize - produced)
            return damaged("compressed data larger than declared");
        out.push_back(Frame{offset, frameSize, produced, size_t(content)});
        offset += frameSize;
        produced += size_t(content);
    }
    if (produced != rawSize)
        return damaged("compressed data smaller than declared");
    return {};
}

}  // namespace

// Decodes a raw or zstd header into out. The three limits on the declared size come first, and the
// real output is then measured against it. After a failure out may hold part of the text and must
// not be used.
BlockCheck decodeHeader(const uint8_t *stored, size_t storedSize, uint32_t codec, uint64_t rawSize,
                        std::string &out)
{
    out.clear();
    if (rawSize > kMaxHeaderSize)
        return damaged(fmt::format("declared header size {} exceeds the limit of {} bytes", rawSize,
                                   kMaxHeaderSize));
    if (rawSize > maxRawSize(codec, storedSize))
        return damaged("declared size exceeds what the stored bytes can hold");
    if (!headerWithinRatio(codec, storedSize, rawSize))
        return damaged(
            fmt::format("declared header size {} is more than {} times its {} stored bytes",
                        rawSize, kMaxHeaderRatio, storedSize));
    if (codec == 0) {
        if (storedSize != rawSize)
            return damaged("raw block of the wrong size");
        out.assign(reinterpret_cast<const char *>(stored), storedSize);
        return {};
    }
    if (codec != 1)
        return damaged(fmt::format("unknown codec {}", codec));
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (!context)
        return makeError(Error::Code::Failed, "cannot create a zstd context");
    constexpr size_t kStep = size_t(1) << 20;
    ZSTD_inBuffer in{stored, storedSize, 0};
    size_t last = 1;
    while (true) {
        // One byte beyond the declared size shows a header longer than declared.
        const size_t limit = size_t(rawSize) + 1;
        if (out.size() >= limit)
            return damaged("compressed data larger than declared");
        const size_t produced = out.size();
        // Grows by at most 1 MiB a round: a declared size of 2.5 MiB takes buffers of 1 MiB, 2 MiB
        // and then 2.5 MiB plus one byte.
        out.resize(std::min(limit, produced + kStep));
        ZSTD_outBuffer buffer{out.data(), out.size(), produced};
        last = ZSTD_decompressStream(context.get(), &buffer, &in);
        out.resize(buffer.pos);
        if (ZSTD_isError(last))
            return damaged(fmt::format("corrupt compressed data ({})", ZSTD_getErrorName(last)));
        // Zero means that a frame is complete. If input remains, another frame follows and the
        // loop goes on.
        if (last == 0 && in.pos == in.size)
            break;
        // With the input used up and room left in the buffer, zstd has nothing more to give
        // although the frame is unfinished. A full buffer may still have output waiting, so that
        // case goes round again.
        if (in.pos == in.size && buffer.pos < buffer.size)
            return damaged("compressed data cut off");
    }
    if (out.size() > rawSize)
        return damaged("compressed data larger than declared");
    if (out.size() < rawSize)
        return damaged("compressed data smaller than declared");
    return {};
}

// Shared by the writer and decodeHeader(), so that the writer never stores a header the reader
// would refuse. Dividing avoids an overflow in the product; it rounds down, so a remainder below
// kMaxHeaderRatio is let through.
bool headerWithinRatio(uint32_t codec, uint64_t storedSize, uint64_t rawSize)
{
    return codec != 1 || rawSize <= kSmallHeader || rawSize / kMaxHeaderRatio <= storedSize;
}

// Lets a caller test a block before allocating its output. Raw blocks must match in size and zstd
// blocks must have consistent frames, while for zlib only the expansion limit can be tested
// without decoding.
BlockCheck checkBlockFraming(const uint8_t *stored, size_t storedSize, uint32_t codec,
                             uint64_t rawSize)
{
    if (rawSize > maxRawSize(codec, storedSize))
        return damaged("declared size exceeds what the stored bytes can hold");
    if (codec == 0 && storedSize != rawSize)
        return damaged("raw block of the wrong size");
    if (codec == 1) {
        std::vector<Frame> frames;
        return splitFrames(stored, storedSize, size_t(rawSize), frames);
    }
    return {};
}

// Data above 4 MiB is summed in pieces in parallel and the sums are joined: 10 MiB gives pieces of
// 4, 4 and 2 MiB. The result is the same as that of one pass.
uint32_t crc32(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (size <= kCrcChunk)
        return deflate().crc32(0, bytes, size);
    const size_t chunks = (size + kCrcChunk - 1) / kCrcChunk;
    std::vector<uint32_t> parts(chunks);
    parallelFor(chunks, [&](size_t, size_t i) {
        const size_t begin = i * kCrcChunk;
        parts[i] = deflate().crc32(0, bytes + begin, std::min(kCrcChunk, size - begin));
    });
    uLong crc = parts[0];
    for (size_t i = 1; i < chunks; ++i) {
        // Joining needs the length of the piece being appended, which is shorter for the last one.
        const size_t length = std::min(kCrcChunk, size - i * kCrcChunk);
        crc = crc32_combine(crc, parts[i], z_off_t(length));
    }
    return uint32_t(crc);
}

// Encodes with codec 0 (raw), 2 (zlib) or otherwise zstd, and takes the checksum over the raw
// bytes. Throws when a compressor fails.
EncodedBlock encodeBlock(const void *data, size_t size, uint32_t codec, int level,
                         size_t chunkBytes)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    EncodedBlock block;
    block.rawSize = size;
    block.codec = codec;
    if (codec == 0) {
        block.crc = crc32(data, size);
        // No copy is made: the block points at the caller's data, which must outlive it.
        block.stored = bytes;
        block.storedSize = size;
        return block;
    }
    if (codec == 2) {
        block.crc = crc32(data, size);
        // libdeflate takes levels up to 12, so higher ones are lowered to that.
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
            deflate().allocCompressor(std::clamp(level, 1, 12)), deflate().freeCompressor);
        if (!compressor)
            throw std::runtime_error("cannot create a zlib compressor");
        block.storage.resize(deflate().zlibCompressBound(compressor.get(), size));
        const size_t n = deflate().zlibCompress(compressor.get(), bytes, size, block.storage.data(),
                                                block.storage.size());
        if (n == 0)
            throw std::runtime_error("zlib compression failed");
        block.storage.resize(n);
        block.stored = block.storage.data();
        block.storedSize = n;
        return block;
    }
    // zstd: independent frames, so both encoding and decoding run in parallel.
    chunkBytes = std::max<size_t>(chunkBytes, 1);
    // Rounded up, so 1000000 bytes in chunks of 300000 give 4, the last with 100000. Empty data
    // still gets one empty frame, which crcs[0] below depends on.
    const size_t chunks = std::max<size_t>(1, (size + chunkBytes - 1) / chunkBytes);
    const size_t workers = workerCount(chunks);
    // One context and one scratch buffer per worker, created at first use and reused for its later
    // chunks, so no two threads share one.
    std::vector<std::unique_ptr<ZSTD_CCtx, CCtxDeleter>> contexts(workers);
    std::vector<std::vector<uint8_t>> scratch(workers);
    std::vector<std::vector<uint8_t>> frames(chunks);
    std::vector<uint32_t> crcs(chunks);
    parallelFor(chunks, [&](size_t worker, size_t i) {
        const size_t begin = i * chunkBytes;
        const size_t length = std::min(chunkBytes, size - std::min(size, begin));
        if (!contexts[worker]) {
            contexts[worker].reset(ZSTD_createCCtx());
            if (!contexts[worker])
                throw std::runtime_error("cannot create a zstd context");
            ZSTD_CCtx_setParameter(contexts[worker].get(), ZSTD_c_compressionLevel,
                                   std::max(level, 1));
            // splitFrames() rejects frames that do not state their content size.
            ZSTD_CCtx_setParameter(contexts[worker].get(), ZSTD_c_contentSizeFlag, 1);
        }
        auto &buffer = scratch[worker];
        buffer.resize(ZSTD_compressBound(length));
        crcs[i] = deflate().crc32(0, bytes + begin, length);
        const size_t n = ZSTD_compress2(contexts[worker].get(), buffer.data(), buffer.size(),
                                        bytes + begin, length);
        if (ZSTD_isError(n))
            throw std::runtime_error(
                fmt::format("zstd compression failed: {}", ZSTD_getErrorName(n)));
        // Copies just the bytes produced, since the scratch buffer has the size of the worst case.
        frames[i].assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
    });
    size_t total = 0;
    for (const auto &frame : frames)
        total += frame.size();
    block.storage.reserve(total);
    uLong crc = crcs[0];
    for (size_t i = 0; i < chunks; ++i) {
        // Workers may finish in any order, but frames and checksums are joined in chunk order, as
        // the decoder places the output by it.
        block.storage.insert(block.storage.end(), frames[i].begin(), frames[i].end());
        if (i > 0)
            crc = crc32_combine(crc, crcs[i], z_off_t(std::min(chunkBytes, size - i * chunkBytes)));
    }
    block.crc = uint32_t(crc);
    // Set after the last insertion, since growth could move the bytes. Moving the block keeps this
    // pointer valid, but a copy would still point into the original.
    block.stored = block.storage.data();
    block.storedSize = block.storage.size();
    return block;
}

// The most raw bytes that the stored ones could decode to, used to refuse impossible claims before
// allocating.
uint64_t maxRawSize(uint32_t codec, uint64_t storedSize)
{
    switch (codec) {
    case 0:
        return storedSize;
    case 1:
        // 10 stored bytes hold at most 2 smallest blocks, so up to 262144 bytes; the remainder
        // counts for nothing.
        return (storedSize / kZstdMinBlock) * uint64_t(ZSTD_BLOCKSIZE_MAX);
    case 2:
        return storedSize * kDeflateMaxRatio + 1024;
    default:
        // With an unknown codec any size above zero is refused.
        return 0;
    }
}

// Fills exactly rawSize bytes at out, which the caller provides. The checksum is compared after
// decoding, so out has been written to even when an error is returned; a null crc skips the
// comparison.
BlockCheck decodeBlock(const uint8_t *stored, size_t storedSize, uint32_t codec,
                       const uint32_t *crc, void *out, size_t rawSize)
{
    auto *dst = static_cast<uint8_t *>(out);
    if (rawSize > maxRawSize(codec, storedSize))
        return damaged("declared size exceeds what the stored bytes can hold");
    if (codec == 0) {
        if (storedSize != rawSize)
            return damaged("raw block of the wrong size");
        if (rawSize > 0)
            std::memcpy(dst, stored, rawSize);
    } else if (codec == 2) {
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> d(
            deflate().allocDecompressor(), deflate().freeDecompressor);
        if (!d)
            return makeError(Error::Code::Failed, "cannot create a zlib decompressor");
        size_t produced = 0;
        const auto result
            = deflate().zlibDecompress(d.get(), stored, storedSize, dst, rawSize, &produced);
        if (result != LIBDEFLATE_SUCCESS || produced != rawSize)
            return damaged("corrupt zlib data");
    } else if (codec == 1) {
        std::vector<Frame> frames;
        if (auto framing = splitFrames(stored, storedSize, rawSize, frames); !framing)
            return framing;
        const size_t workers = workerCount(frames.size());
        std::vector<std::unique_ptr<ZSTD_DCtx, DCtxDeleter>> contexts(workers);
        // Holds char and not bool, because vector<bool> packs its flags into shared words, and
        // workers setting neighbouring ones would race.
        std::vector<char> failed(frames.size(), 0);
        std::vector<uint32_t> crcs(frames.size());
        parallelFor(frames.size(), [&](size_t worker, size_t i) {
            if (!contexts[worker])
                contexts[worker].reset(ZSTD_createDCtx());
            const Frame &f = frames[i];
            // A worker without a context yields size_t(-1), which ZSTD_isError() treats as an
            // error, so the frame is marked as failed.
            const size_t n = contexts[worker]
                                 ? ZSTD_decompressDCtx(contexts[worker].get(), dst + f.dstOffset,
                                                       f.dstSize, stored + f.srcOffset, f.srcSize)
                                 : size_t(-1);
            failed[i] = (ZSTD_isError(n) || n != f.dstSize) ? 1 : 0;
            crcs[i] = deflate().crc32(0, dst + f.dstOffset, f.dstSize);
        });
        if (std::find(failed.begin(), failed.end(), 1) != failed.end())
            return damaged("corrupt compressed data");
        uLong combined = 0;
        bool first = true;
        for (size_t i = 0; i < frames.size(); ++i) {
            combined
                = first ? crcs[i] : crc32_combine(combined, crcs[i], z_off_t(frames[i].dstSize));
            // The first checksum is taken as it is; later ones are appended with the length of
            // their frame, giving the checksum of the whole block.
            first = false;
        }
        if (frames.empty())
            combined = deflate().crc32(0, nullptr, 0);
        if (crc && uint32_t(combined) != *crc)
            return damaged("checksum mismatch");
        return {};
    } else {
        return damaged(fmt::format("unknown codec {}", codec));
    }
    // Reached by raw and zlib blocks; the zstd branch has already compared its combined checksum
    // and returned.
    if (crc && crc32(dst, rawSize) != *crc)
        return damaged("checksum mismatch");
    return {};
}

}  // namespace Quarvex::IO::Detail
