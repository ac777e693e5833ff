/*
 * Opens libdeflate at run time and hands out one shared table of pointers to its functions, bound
 * by symbol name.
 */
#include "Deflate.h"

#include <Quarvex/Core/RequiredLibrary.h>

namespace Quarvex::IO {

namespace {

}  // namespace

/// How the messages name the library.
constexpr const char *kName = "libdeflate";

const DeflateApi &deflate()
{
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait for it, so no caller sees a half-filled table.
    static const DeflateApi api = [] {
        void *library = RequiredLibrary::open("libdeflate.so.0", kName);
        DeflateApi a;
        // The pointer types come from the library's header, but the symbol names are plain strings
        // the compiler cannot check. A function added to DeflateApi also needs its line here, or
        // its pointer stays null.
        RequiredLibrary::bind(library, a.allocCompressor, "libdeflate_alloc_compressor", kName);
        RequiredLibrary::bind(library, a.freeCompressor, "libdeflate_free_compressor", kName);
        RequiredLibrary::bind(library, a.allocDecompressor, "libdeflate_alloc_decompressor", kName);
        RequiredLibrary::bind(library, a.freeDecompressor, "libdeflate_free_decompressor", kName);
        RequiredLibrary::bind(library, a.deflateCompress, "libdeflate_deflate_compress", kName);
        RequiredLibrary::bind(library, a.deflateCompressBound, "libdeflate_deflate_compress_bound",
                              kName);
        RequiredLibrary::bind(library, a.zlibCompress, "libdeflate_zlib_compress", kName);
        RequiredLibrary::bind(library, a.zlibCompressBound, "libdeflate_zlib_compress_bound",
                              kName);
        RequiredLibrary::bind(library, a.zlibDecompress, "libdeflate_zlib_decompress", kName);
        RequiredLibrary::bind(library, a.gzipDecompressEx, "libdeflate_gzip_decompress_ex", kName);
        RequiredLibrary::bind(library, a.crc32, "libdeflate_crc32", kName);
        return a;
    }();
    return api;
}

}  // namespace Quarvex::IO
