#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarvex::Utils {

/// MurmurHash64A (64-bit, blocks read little-endian) over `size` bytes. The same value on every
/// platform and standard library; with the default seed it equals GNU libstdc++'s 64-bit
/// std::hash<std::string>, which named these folders before.
uint64_t murmurHash64A(const char *data, std::size_t size, uint64_t seed = 0xc70f6907);

/// The key of a project location (folder or server address, UTF-8) in the user-data folder:
/// murmurHash64A of its bytes as an unsigned decimal number. Names cache files and undo folders.
std::string locationKey(const std::string &utf8Location);

}  // namespace Quarvex::Utils
