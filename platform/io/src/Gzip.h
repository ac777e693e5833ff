#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Whole-buffer gzip through libdeflate (about twice as fast as zlib's streaming inflate here).
namespace Quarvex::IO::Gzip {

bool hasGzipMagic(const uint8_t *data, size_t size);

/// Bytes deflate can expand `compressedSize` bytes to at most (its ratio is bounded by 1032:1),
/// plus slack for the gzip framing.
size_t maxDecompressedSize(size_t compressedSize);

/// Decodes the first bytes of the stream into `out` (at most `size`); returns how many were had.
/// Used for headers, before the whole stream is decoded.
size_t decodePrefix(const uint8_t *in, size_t inSize, uint8_t *out, size_t size);

/// Outcome of decode(): bytes written, and "" or why the stream is unusable.
struct DecodeResult
{
    size_t produced = 0;
    bool outputFull = false;  ///< `out` filled up while more compressed data followed
    std::string error;
};

/// Decodes every gzip member of `in` one after the other into `out`, stopping when `out` is full.
DecodeResult decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize);

/// Compresses the parts in blocks of at most 4 MiB, in parallel, each block one gzip member, so
/// that the members written one after the other are one valid gzip file that every reader takes.
/// A block never spans two parts. Every member's header carries its own length (an extra field),
/// so that a reader can find the members without decoding and decode them in parallel.
/// `level` 1..12.
///
/// The members go to `sink` in order, on the calling thread, as soon as each is ready, while the
/// later ones are still being compressed; only a bounded number of compressed members wait in
/// memory. Stops at the first member that cannot be compressed or that `sink` refuses (returns
/// false); returns whether every member reached the sink.
struct Part
{
    const uint8_t *data;
    size_t size;
};
using Sink = std::function<bool(const uint8_t *data, size_t size)>;
bool encodeMembers(const std::vector<Part> &parts, int level, const Sink &sink);

/// Where one member lies in the compressed bytes and in the decoded stream.
struct MemberSpan
{
    size_t offset = 0;     ///< of the member in the compressed bytes
    size_t size = 0;       ///< compressed, header and trailer included
    size_t outOffset = 0;  ///< of its data in the decoded stream
    size_t outSize = 0;    ///< decoded bytes, as its trailer says
};

/// The members of a file that encodeMembers() wrote, found from their headers alone; empty when
/// the bytes are not laid out that way (any other gzip file, or members whose lengths do not
/// add up), so the caller decodes them with decode(). Zero bytes after the last member are
/// padding.
std::vector<MemberSpan> indexMembers(const uint8_t *in, size_t inSize);

/// Decodes each member into the memory `target(span)` returns (`span.outSize` bytes there), in
/// parallel; checksums and sizes are checked. FileFormat when a member is damaged.
Utils::Expected<void, Error>
decodeMembers(const uint8_t *in, const std::vector<MemberSpan> &members,
              const std::function<uint8_t *(const MemberSpan &)> &target);

}  // namespace Quarvex::IO::Gzip
