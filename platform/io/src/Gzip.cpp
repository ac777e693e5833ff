/*
 * Writes gzip data as many independent members compressed in parallel, and reads gzip data whole,
 * as a prefix or member by member in parallel. encodeMembers() cuts the input into chunks that
 * worker threads compress while the calling thread passes the results to the sink in order. Its
 * members carry their own length in the header; indexMembers() follows these lengths without
 * decompressing, and decodeMembers() then decodes the spans it found. decode() and decodePrefix()
 * do not need the length field and also read members from other writers.
 */
#include "Gzip.h"

#include "Deflate.h"
#include "Parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace Quarvex::IO::Gzip {

namespace {

// Members of this size compress independently; large enough that the ratio barely suffers.
constexpr size_t kChunkSize = size_t(4) << 20;

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { deflate().freeDecompressor(d); }
};
struct CompressorDeleter
{
    void operator()(libdeflate_compressor *c) const { deflate().freeCompressor(c); }
};

}  // namespace

bool hasGzipMagic(const uint8_t *data, size_t size)
{
    return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// Deflate's longest match gives 258 bytes and takes at least two bits, which is 1032 bytes per
// input byte. For 1000 compressed bytes the result is 1,036,096.
size_t maxDecompressedSize(size_t compressedSize)
{
    return compressedSize * 1032 + 4096;
}

size_t decodePrefix(const uint8_t *in, size_t inSize, uint8_t *out, size_t size)
{
    z_stream zs{};
    // 15 is the largest window; adding 32 lets zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK)
        return 0;
    size_t produced = 0;
    size_t consumed = 0;
    while (produced < size && consumed < inSize) {
        zs.next_in = const_cast<Bytef *>(in + consumed);
        // zlib counts in uInt, so the input is offered in pieces of at most 1 MiB.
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
        // Bytes produced before the damage still count: the caller gets a shorter length, not an
        // error.
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&zs);
    return produced;
}

// libdeflate decodes one member per call and reports the input it used, which is where the next
// member starts. Running out of room sets outputFull and leaves the error empty. Empty input gives
// zero bytes and no error.
DecodeResult decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    DecodeResult result;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(deflate().allocDecompressor());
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
        // The buffer is exactly full and another member begins, so it is reported as too small
        // without decoding further.
        if (result.produced == outSize) {
            result.outputFull = true;
            break;
        }
        size_t used = 0;
        size_t written = 0;
        const libdeflate_result rc = deflate().gzipDecompressEx(
            d.get(), in + consumed, inSize - consumed, out + result.produced,
            outSize - result.produced, &used, &written);
        // The length written is not reported in this case, so the buffer counts as filled to its
        // end.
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

namespace {

// Member header: magic, deflate, FLG = FEXTRA, MTIME 0, XFL 0, OS 3 (Unix), XLEN 12, then one
// extra subfield "QB" of 8 bytes: the member's length, little-endian, header and trailer included.
constexpr size_t kMemberHeaderSize = 24;
// CRC-32 of the uncompressed bytes, then their count, four bytes each.
constexpr size_t kMemberTrailerSize = 8;
// The fixed first 16 bytes; the 8-byte length after them completes the 24 of kMemberHeaderSize.
// indexMembers() compares all 16, so a change here makes it reject files written before.
constexpr uint8_t kMemberHeader[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 12, 0, 'Q', 'B', 8, 0};

// Lowest byte first on any host: 0x1234 in 4 bytes is stored as 34 12 00 00.
void putLe(uint8_t *at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint64_t getLe(const uint8_t *at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

}  // namespace

bool encodeMembers(const std::vector<Part> &parts, int level, const Sink &sink)
{
    std::vector<Part> chunks;
    for (const Part &p : parts) {
        // A part of 10 MiB gives chunks of 4, 4 and 2 MiB, and a chunk never spans two parts. An
        // empty part still gives one chunk, and so a member of its own.
        for (size_t off = 0; off < p.size || (off == 0 && p.size == 0); off += kChunkSize) {
            chunks.push_back({p.data + off, std::min(kChunkSize, p.size - off)});
            if (p.size == 0)
                break;
        }
    }
    const size_t count = chunks.size();
    const size_t workers = Detail::workerCount(count);
    // Compressed members waiting for the sink: enough that no worker waits while the sink
    // keeps up, few enough that memory stays small against the data.
    const size_t window = 2 * workers + 2;

    // One per chunk at the same index, which keeps the output in input order whichever worker
    // finishes first. A worker fills it and the calling thread empties it, both under the mutex.
    struct Slot
    {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        bool ready = false;
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    size_t delivered = 0;  // members handed to the sink so far (guarded by `mutex`)
    bool failed = false;   // guarded by `mutex`
    std::atomic<size_t> next{0};

    // The flag is set under the mutex so that a thread about to wait cannot miss it.
    const auto fail = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
        }
        changed.notify_all();
    };
    const auto compress = [&] {
        // One compressor per worker, as libdeflate does not allow two threads to use the same one
        // at once. A level outside 1 to 12 is clamped, so 0 becomes 1.
        std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
            deflate().allocCompressor(std::clamp(level, 1, 12)));
        if (!c) {
            fail();
            return;
        }
        for (size_t i = next++; i < count; i = next++) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // With 4 workers the window is 10, so after 3 delivered members chunks up to index
                // 12 may start. The chunk the sink waits for is always inside the window, so the
                // two sides cannot block each other.
                changed.wait(lock, [&] { return failed || i < delivered + window; });
                if (failed)
                    return;
            }
            const Part &chunk = chunks[i];
            const size_t bound = deflate().deflateCompressBound(c.get(), chunk.size);
            // Not value-initialised: every byte up to `size` is written below.
            std::unique_ptr<uint8_t[]> bytes(
                new (std::nothrow) uint8_t[kMemberHeaderSize + bound + kMemberTrailerSize]);
            uint8_t *out = bytes.get();
            const size_t n = out ? deflate().deflateCompress(c.get(), chunk.data, chunk.size,
                                                             out + kMemberHeaderSize, bound)
                                 : 0;
            // Zero stands for a failed allocation as well as for a failed compression.
            if (n == 0) {
                fail();
                return;
            }
            const size_t size = kMemberHeaderSize + n + kMemberTrailerSize;
            std::memcpy(out, kMemberHeader, sizeof kMemberHeader);
            putLe(out + sizeof kMemberHeader, size, 8);
            uint8_t *trailer = out + kMemberHeaderSize + n;
            putLe(trailer, deflate().crc32(0, chunk.data, chunk.size), 4);
            putLe(trailer + 4, uint32_t(chunk.size), 4);
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots[i].bytes = std::move(bytes);
                slots[i].size = size;
                slots[i].ready = true;
            }
            // Wakes all, because the calling thread and the workers wait on the same condition
            // variable and a single wake-up could reach the wrong one.
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (size_t t = 0; t < workers; ++t)
        pool.emplace_back(compress);
    // The calling thread writes, in order, while the workers compress ahead of it.
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failed || slots[i].ready; });
            // After a failure elsewhere a finished member is still delivered; the loop stops at
            // the first one that is not ready.
            if (!slots[i].ready)
                break;
            bytes = std::move(slots[i].bytes);
            size = slots[i].size;
        }
        // Called without the lock, so the workers can go on storing results during a slow write.
        ok = sink(bytes.get(), size);
        bytes.reset();
        if (!ok) {
            // Workers may be waiting for the window to move, which will not happen any more;
            // without this the join below would never return.
            fail();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++delivered;
        }
        changed.notify_all();
    }
    // The workers use local variables of this function, so they must end before it returns.
    // Afterwards `delivered` can be read without the lock.
    for (std::thread &thread : pool)
        thread.join();
    // False can mean that the sink already received the first members. Without parts there is
    // nothing to deliver and the result is true.
    return delivered == count;
}

// Empty when any member lacks the header above or the lengths do not add up; the data may still be
// valid gzip for decode(). The output offset is a running sum: members of 4, 4 and 2 MiB start at
// 0, 4 and 8 MiB.
std::vector<MemberSpan> indexMembers(const uint8_t *in, size_t inSize)
{
    std::vector<MemberSpan> members;
    size_t at = 0;
    size_t out = 0;
    while (at < inSize) {
        const size_t left = inSize - at;
        if (left < kMemberHeaderSize + kMemberTrailerSize
            || std::memcmp(in + at, kMemberHeader, sizeof kMemberHeader) != 0) {
            // Only zero padding may follow the last member.
            if (!members.empty()
                && std::all_of(in + at, in + inSize, [](uint8_t b) { return b == 0; }))
                break;
            return {};
        }
        const uint64_t size = getLe(in + at + sizeof kMemberHeader, 8);
        // The lower limit makes `at` advance and the upper one keeps the trailer read below inside
        // the input.
        if (size < kMemberHeaderSize + kMemberTrailerSize || size > left)
            return {};
        // The member's last four bytes state its uncompressed size; decodeMembers() checks it
        // against the real output.
        const size_t outSize = size_t(getLe(in + at + size - 4, 4));
        members.push_back({at, size_t(size), out, outSize});
        at += size_t(size);
        out += outSize;
    }
    return members;
}

// `in` must be the data the spans were indexed from. target() may be called from several threads
// at once and returns room for outSize bytes, or null, which is reported as corrupt data. The
// areas must not overlap, and after an error some of them may already be written.
Utils::Expected<void, Error>
decodeMembers(const uint8_t *in, const std::vector<MemberSpan> &members,
              const std::function<uint8_t *(const MemberSpan &)> &target)
{
    // One place per worker, filled when that worker gets its first member, so no decompressor is
    // shared between threads.
    std::vector<std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>> decompressors(
        Detail::workerCount(members.size()));
    std::atomic<bool> outOfMemory{false};
    std::atomic<bool> corrupt{false};
    Detail::parallelFor(members.size(), [&](size_t worker, size_t i) {
        if (outOfMemory || corrupt)
            return;
        auto &d = decompressors[worker];
        if (!d)
            d.reset(deflate().allocDecompressor());
        if (!d) {
            outOfMemory = true;
            return;
        }
        const MemberSpan &m = members[i];
        uint8_t *out = target(m);
        if (!out) {
            corrupt = true;
            return;
        }
        size_t used = 0;
        size_t written = 0;
        // The gzip decoder checks the member's CRC and length against what it produced.
        const libdeflate_result rc = deflate().gzipDecompressEx(d.get(), in + m.offset, m.size, out,
                                                                m.outSize, &used, &written);
        // Input left over inside the span means that the length in the header does not match the
        // stream, even if the checksum does.
        if (rc != LIBDEFLATE_SUCCESS || used != m.size || written != m.outSize)
            corrupt = true;
    });
    if (outOfMemory)
        return makeError(Error::Code::Failed, "Out of memory for the decompressor");
    if (corrupt)
        return makeError(Error::Code::FileFormat, "The compressed data is corrupt or truncated");
    return {};
}

}  // namespace Quarvex::IO::Gzip
