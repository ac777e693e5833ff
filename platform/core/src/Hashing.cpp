/*
 * Hashes a byte buffer and a seed to 64 bits, Murmur style: seed and size start the state, whole
 * 8-byte blocks are mixed in, then the 1 to 7 bytes left over, then a final scramble.
 */
#include <Quarvex/Core/Hashing.h>

namespace Quarvex::Hashing {

namespace {

constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
constexpr int kShift = 47;

// Built byte by byte, so the result does not depend on the host's byte order or on alignment:
// {0x01, 0x02} gives 0x0201. `count` is at most 8.
uint64_t littleEndian(const uint8_t *bytes, std::size_t count)
{
    uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

uint64_t murmur64(ByteBufferView bytes, uint64_t seed)
{
    const std::size_t size = bytes.size();
    const uint8_t *data = bytes.data();
    uint64_t hash = seed ^ (uint64_t(size) * kMultiplier);
    const std::size_t blocks = size / 8;
    for (std::size_t i = 0; i < blocks; ++i) {
        uint64_t k = littleEndian(data + 8 * i, 8);
        k *= kMultiplier;
        k ^= k >> kShift;
        k *= kMultiplier;
        hash ^= k;
        hash *= kMultiplier;
    }
    if (const std::size_t tail = size % 8) {
        hash ^= littleEndian(data + 8 * blocks, tail);
        hash *= kMultiplier;
    }
    hash ^= hash >> kShift;
    hash *= kMultiplier;
    hash ^= hash >> kShift;
    return hash;
}

}  // namespace Quarvex::Hashing
