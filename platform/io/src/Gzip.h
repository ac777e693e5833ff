#pragma once

#include <cstddef>
#include <cstdint>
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

/// Compresses the parts as independent gzip members (in parallel for large parts), so that the
/// concatenation is one valid gzip file; `level` 1..12.
struct Part
{
    const uint8_t *data;
    size_t size;
};
bool encodeMembers(const std::vector<Part> &parts, int level, std::vector<uint8_t> &out);

}  // namespace Quarvex::IO::Gzip
