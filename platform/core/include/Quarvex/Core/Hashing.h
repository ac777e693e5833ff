#pragma once

#include <Quarvex/Core/ByteBuffer.h>

#include <cstdint>

namespace Quarvex::Hashing {

/// MurmurHash64A of the bytes (64-bit blocks read little-endian): the same value on every
/// platform. With seed 0 it is the hash the model catalogue publishes for each model file. Not a
/// cryptographic hash.
uint64_t murmur64(ByteBufferView bytes, uint64_t seed = 0);

}  // namespace Quarvex::Hashing
