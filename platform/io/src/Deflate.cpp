#include "Deflate.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace Quarvex::IO {

namespace {

template <class F> void bind(void *library, F &function, const char *name)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function) {
        std::fprintf(stderr, "libdeflate lacks %s: %s\n", name, dlerror());
        std::abort();
    }
}

}  // namespace

const DeflateApi &deflate()
{
    static const DeflateApi api = [] {
        void *library = dlopen("libdeflate.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "Cannot load libdeflate: %s\n", dlerror());
            std::abort();
        }
        DeflateApi a;
        bind(library, a.allocCompressor, "libdeflate_alloc_compressor");
        bind(library, a.freeCompressor, "libdeflate_free_compressor");
        bind(library, a.allocDecompressor, "libdeflate_alloc_decompressor");
        bind(library, a.freeDecompressor, "libdeflate_free_decompressor");
        bind(library, a.deflateCompress, "libdeflate_deflate_compress");
        bind(library, a.deflateCompressBound, "libdeflate_deflate_compress_bound");
        bind(library, a.zlibCompress, "libdeflate_zlib_compress");
        bind(library, a.zlibCompressBound, "libdeflate_zlib_compress_bound");
        bind(library, a.zlibDecompress, "libdeflate_zlib_decompress");
        bind(library, a.gzipDecompressEx, "libdeflate_gzip_decompress_ex");
        bind(library, a.crc32, "libdeflate_crc32");
        return a;
    }();
    return api;
}

}  // namespace Quarvex::IO
