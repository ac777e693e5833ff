#pragma once

// libdeflate is opened when the first native block, gzip stream or checksum needs it, not when
// the application starts: `--version` and a start-up that reads no such file never load it.
// Only the types and constants of its header are used at compile time.
#include <libdeflate.h>

namespace Quarvex::IO {

/// The functions of libdeflate this library calls.
struct DeflateApi
{
    decltype(&::libdeflate_alloc_compressor) allocCompressor = nullptr;
    decltype(&::libdeflate_free_compressor) freeCompressor = nullptr;
    decltype(&::libdeflate_alloc_decompressor) allocDecompressor = nullptr;
    decltype(&::libdeflate_free_decompressor) freeDecompressor = nullptr;
    decltype(&::libdeflate_deflate_compress) deflateCompress = nullptr;
    decltype(&::libdeflate_deflate_compress_bound) deflateCompressBound = nullptr;
    decltype(&::libdeflate_zlib_compress) zlibCompress = nullptr;
    decltype(&::libdeflate_zlib_compress_bound) zlibCompressBound = nullptr;
    decltype(&::libdeflate_zlib_decompress) zlibDecompress = nullptr;
    decltype(&::libdeflate_gzip_decompress_ex) gzipDecompressEx = nullptr;
    decltype(&::libdeflate_crc32) crc32 = nullptr;
};

/// libdeflate, opened and bound once on first use (thread-safe). A missing library is a broken
/// installation, as a failed load at start-up would be: it is reported and the process stops.
const DeflateApi &deflate();

}  // namespace Quarvex::IO
