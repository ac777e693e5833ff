#include <Quarvex/Core/Hashing.h>

#include <cstring>

namespace Quarvex::Hashing {

uint64_t murmur64(ByteBufferView bytes)
{
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    const std::size_t length = bytes.size();
    uint64_t h = 0 ^ (uint64_t(length) * m);

    const unsigned char *data = bytes.data();
    const unsigned char *end = data + (length / 8) * 8;
    for (; data != end; data += 8) {
        uint64_t k;
        std::memcpy(&k, data, 8);  // little-endian words, as the published hashes assume
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    switch (length & 7) {
    case 7:
        h ^= uint64_t(data[6]) << 48;
        [[fallthrough]];
    case 6:
        h ^= uint64_t(data[5]) << 40;
        [[fallthrough]];
    case 5:
        h ^= uint64_t(data[4]) << 32;
        [[fallthrough]];
    case 4:
        h ^= uint64_t(data[3]) << 24;
        [[fallthrough]];
    case 3:
        h ^= uint64_t(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= uint64_t(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= uint64_t(data[0]);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

}  // namespace Quarvex::Hashing
