#pragma once

#include <Quarvex/Core/ByteBuffer.h>

#include <cstdint>

namespace Quarvex::Hashing {

/// MurmurHash64A of the bytes with seed 0: the hash the model catalogue publishes for each model
/// file. Not a cryptographic hash.
uint64_t murmur64(ByteBufferView bytes);

}  // namespace Quarvex::Hashing
