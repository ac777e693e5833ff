/*
 * Hashes a location's bytes exactly as given, without normalising the path, so one folder spelled
 * two ways normally gets two keys.
 */
#include "common/LocationKey.h"

#include <Quarvex/Core/Hashing.h>

namespace Quarvex::Utils {

uint64_t murmurHash64A(const char *data, std::size_t size, uint64_t seed)
{
    return Hashing::murmur64(ByteBufferView(data, size), seed);
}

std::string locationKey(const std::string &utf8Location)
{
    return std::to_string(murmurHash64A(utf8Location.data(), utf8Location.size()));
}

}  // namespace Quarvex::Utils
