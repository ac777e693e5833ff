#include "Gzip.h"

#include "Parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace Quarvex::IO::Gzip {

namespace {

// Members of this size compress independently; large enough that the ratio barely suffers.
constexpr size_t kChunkSize = size_t(4) << 20;

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter
{
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

}  // namespace

bool hasGzipMagic(const uint8_t *data, size_t size)
{
    return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

size_t maxDecompressedSize(size_t compressedSize)
{
    return compressedSize * 1032 + 4096;
}

size_t decodePrefix(const uint8_t *in, size_t inSize, uint8_t *out, size_t size)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK)
        return 0;
    size_t produced = 0;
    size_t consumed = 0;
    while (produced < size && consumed < inSize) {
        zs.next_in = const_cast<Bytef *>(in + consumed);
        zs.avail_in = uInt(std::min<size_t>(inSize - consumed, 1u << 20));
        zs.next_out = out + produced;
        zs.avail_out = uInt(size - produced);
        const uInt before = zs.avail_in;
        const uInt outBefore = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        consumed += before - zs.avail_in;
        produced += outBefore - zs.avail_out;
        if (rc == Z_STREAM_END) {
            // A following member continues the data.
            if (consumed < inSize && hasGzipMagic(in + consumed, inSize - consumed)
                && inflateReset(&zs) == Z_OK)
                continue;
            break;
        }
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&zs);
    return produced;
}

DecodeResult decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    DecodeResult result;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
        libdeflate_alloc_decompressor());
    if (!d) {
        result.error = "Out of memory for the decompressor";
        return result;
    }
    size_t consumed = 0;
    while (consumed < inSize) {
        if (!hasGzipMagic(in + consumed, inSize - consumed)) {
            // Zero padding after the last member is common; anything else is not gzip.
            if (consumed == 0)
                result.error = "The data is not gzip-compressed";
            break;
        }
        if (result.produced == outSize) {
            result.outputFull = true;
            break;
        }
        size_t used = 0;
        size_t written = 0;
        const libdeflate_result rc = libdeflate_gzip_decompress_ex(
            d.get(), in + consumed, inSize - consumed, out + result.produced,
            outSize - result.produced, &used, &written);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
            result.outputFull = true;
            result.produced = outSize;
            break;
        }
        if (rc != LIBDEFLATE_SUCCESS) {
            result.error = "The compressed data is corrupt or truncated";
            break;
        }
        consumed += used;
        result.produced += written;
    }
    return result;
}

bool encodeMembers(const std::vector<Part> &parts, int level, std::vector<uint8_t> &out)
{
    std::vector<Part> chunks;
    for (const Part &p : parts) {
        for (size_t off = 0; off < p.size || (off == 0 && p.size == 0); off += kChunkSize) {
            chunks.push_back({p.data + off, std::min(kChunkSize, p.size - off)});
            if (p.size == 0)
                break;
        }
    }
    std::vector<std::vector<uint8_t>> compressed(chunks.size());
    std::vector<std::unique_ptr<libdeflate_compressor, CompressorDeleter>> compressors(
        Detail::workerCount(chunks.size()));
    std::atomic<bool> ok{true};
    Detail::parallelFor(chunks.size(), [&](size_t worker, size_t i) {
        auto &c = compressors[worker];
        if (!c)
            c.reset(libdeflate_alloc_compressor(std::clamp(level, 1, 12)));
        if (!c) {
            ok = false;
            return;
        }
        std::vector<uint8_t> &buf = compressed[i];
        buf.resize(libdeflate_gzip_compress_bound(c.get(), chunks[i].size));
        const size_t n = libdeflate_gzip_compress(c.get(), chunks[i].data, chunks[i].size,
                                                  buf.data(), buf.size());
        if (n == 0)
            ok = false;
        buf.resize(n);
    });
    if (!ok)
        return false;
    size_t total = 0;
    for (const auto &c : compressed)
        total += c.size();
    out.clear();
    out.reserve(total);
    for (const auto &c : compressed)
        out.insert(out.end(), c.begin(), c.end());
    return true;
}

}  // namespace Quarvex::IO::Gzip
