#include "PictureCheck.h"

#include <Quarvex/Core/Filesystem.h>

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quarvex::IO::Pictures {

namespace {

// libpng and libjpeg report errors by a long jump out of their code; the functions that set the
// jump target below hold no object with a destructor, so nothing is skipped by the jump.

struct PngState
{
    std::jmp_buf jump;
    char message[256] = {};
};

[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "");
    std::longjmp(state->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

/// Decodes every row; false with the reason in state.message. `rows` is freed by the caller.
bool decodePng(std::FILE *file, PngState &state, png_structp &png, png_infop &info, png_bytep &row)
{
    if (setjmp(state.jump))
        return false;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    info = png_create_info_struct(png);
    if (!info)
        png_error(png, "out of memory");
    png_init_io(png, file);
    png_read_info(png, info);
    // The conversions ITK asks for, so that the same code paths of libpng run here.
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth > 8)
        png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info) + 1));
    if (!row)
        png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row, nullptr);
    png_read_end(png, nullptr);
    return true;
}

struct JpegState
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpegError(j_common_ptr info)
{
    auto *state = reinterpret_cast<JpegState *>(info->err);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    // A stream that ends early is filled with grey by libjpeg: a damaged file, not a picture.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        jpegError(info);
}

bool decodeJpeg(std::FILE *file, JpegState &state, jpeg_decompress_struct &info, JSAMPLE *&row)
{
    info.err = jpeg_std_error(&state.manager);
    state.manager.error_exit = jpegError;
    state.manager.emit_message = jpegMessage;
    if (setjmp(state.jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    row = static_cast<JSAMPLE *>(
        std::malloc(size_t(info.output_width) * size_t(info.output_components) + 1));
    if (!row)
        ERREXIT1(&info, JERR_OUT_OF_MEMORY, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

std::FILE *openRegular(const std::string &path, std::string &error)
{
    if (!Filesystem::Path(path).isFile()) {
        error = "The file " + path + " cannot be read: it is not a regular file";
        return nullptr;
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        error = "The file " + path + " cannot be read: " + std::strerror(errno);
    return file;
}

}  // namespace

std::string checkPng(const std::string &path)
{
    std::string error;
    std::FILE *file = openRegular(path, error);
    if (!file)
        return error;
    PngState state;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr;
    const bool decoded = decodePng(file, state, png, info, row);
    std::free(row);
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (decoded)
        return {};
    return "The PNG file " + path + " is damaged: " + state.message;
}

std::string checkJpeg(const std::string &path)
{
    std::string error;
    std::FILE *file = openRegular(path, error);
    if (!file)
        return error;
    JpegState state;
    jpeg_decompress_struct info{};
    JSAMPLE *row = nullptr;
    const bool decoded = decodeJpeg(file, state, info, row);
    std::free(row);
    // Safe on a decoder in any state once jpeg_create_decompress ran (and on a zeroed one).
    if (info.err)
        jpeg_destroy_decompress(&info);
    std::fclose(file);
    if (decoded)
        return {};
    return "The JPEG file " + path + " is damaged: " + state.message;
}

}  // namespace Quarvex::IO::Pictures
