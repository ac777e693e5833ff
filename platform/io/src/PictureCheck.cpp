#include "PictureCheck.h"

#include "Gzip.h"

#include <Quarvex/Core/Filesystem.h>

#include <png.h>
#include <tiffio.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// ---- TIFF ----------------------------------------------------------------------------------

/// What a compressed TIFF file may claim to hold, decoded, at most: LZW and fax strips can hold
/// more than deflate streams, so the bound is wider than theirs.
uint64_t tiffDecodedBound(uint64_t fileSize)
{
    return uint64_t(Gzip::maxDecompressedSize(size_t(fileSize))) * 4;
}

/// More directories (pages) than a file of images holds.
constexpr uint64_t kMaxTiffDirectories = 1 << 16;

/// Bytes of one value of a TIFF field type; 0 for a type this reader does not know.
uint64_t tiffTypeSize(unsigned type)
{
    switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
        return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
        return 8;
    default:
        return 0;
    }
}

/// Fields the TIFF standard defines as text (document and page names, description, make, model,
/// software, date and time, artist, host computer, copyright).
bool isStandardTextField(unsigned tag)
{
    switch (tag) {
    case 269:
    case 270:
    case 271:
    case 272:
    case 285:
    case 305:
    case 306:
    case 315:
    case 316:
    case 33432:
        return true;
    default:
        return false;
    }
}

/// The fields of one directory that fix how many strips or tiles its image is cut into, and the
/// lengths of its tables of them. Absent fields keep their standard defaults.
struct TiffPieces
{
    uint64_t width = 0, height = 0, depth = 1, samples = 1, planar = 1;
    uint64_t rowsPerStrip = 0xffffffffu;
    uint64_t tileWidth = 0, tileLength = 0, tileDepth = 1;
    bool tiled = false;
    /// Tag and length of each strip or tile offset and byte-count table present.
    std::vector<std::pair<unsigned, uint64_t>> tables;

    /// Takes what a field of one value says; a table field records its length.
    void take(unsigned tag, uint64_t values, uint64_t value)
    {
        switch (tag) {
        case 273:  // StripOffsets
        case 279:  // StripByteCounts
        case 324:  // TileOffsets
        case 325:  // TileByteCounts
            tables.emplace_back(tag, values);
            return;
        default:
            break;
        }
        if (values != 1)
            return;
        switch (tag) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 277:
            samples = value;
            break;
        case 278:
            rowsPerStrip = value;
            break;
        case 284:
            planar = value;
            break;
        case 322:
            tileWidth = value, tiled = true;
            break;
        case 323:
            tileLength = value, tiled = true;
            break;
        case 32997:  // ImageDepth
            depth = value;
            break;
        case 32998:  // TileDepth
            tileDepth = value;
            break;
        default:
            break;
        }
    }

    /// How many strips or tiles the image is cut into; 0 when the fields give no valid layout
    /// (the decoding check reports those).
    uint64_t needed() const
    {
        const auto pieces = [](uint64_t extent, uint64_t piece) {
            return piece == 0 ? 0 : extent / piece + (extent % piece != 0);
        };
        if (width == 0 || height == 0 || samples == 0)
            return 0;
        const uint64_t planes = planar == 2 ? samples : 1;
        if (tiled)
            return pieces(width, tileWidth) * pieces(height, tileLength)
                   * pieces(depth == 0 ? 1 : depth, tileDepth) * planes;
        return (rowsPerStrip >= height ? 1 : pieces(height, rowsPerStrip)) * planes;
    }

    /// FileFormat, saying why, when the tables hold fewer entries than the image has strips or
    /// tiles. ITK's reader lost a row buffer on such a file.
    Utils::Expected<void, Error> check() const
    {
        const uint64_t need = needed();
        for (const auto &[tag, length] : tables) {
            if (need != 0 && length < need)
                return makeError(Error::Code::FileFormat,
                                 "its table of field " + std::to_string(tag) + " has entries for "
                                     + std::to_string(length) + " of the image's "
                                     + std::to_string(need) + (tiled ? " tiles" : " strips"));
        }
        return {};
    }
};

/// Reads the directory structure itself: every directory and every field's values must lie
/// inside the file. ITK's TIFF library allocates and reads what a field's count claims before
/// looking at the file's size, which takes seconds and hundreds of megabytes for a few bytes.
Utils::Expected<void, Error> checkTiffLayout(std::FILE *file, uint64_t fileSize)
{
    unsigned char head[16] = {};
    if (std::fread(head, 1, 16, file) < 8)
        return makeError(Error::Code::FileFormat, "it ends in its header");
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M'))
        return makeError(Error::Code::FileFormat, "it does not start with a TIFF byte order mark");
    const auto number = [little](const unsigned char *at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint64_t(at[little ? i : bytes - 1 - i]) << (8 * i);
        return value;
    };
    const uint64_t version = number(head + 2, 2);
    if (version != 42 && version != 43)
        return makeError(Error::Code::FileFormat, "it is not a TIFF file");
    const bool big = version == 43;
    const int offsetBytes = big ? 8 : 4;
    const int countBytes = big ? 8 : 2;
    const uint64_t entryBytes = big ? 20 : 12;
    uint64_t next = big ? number(head + 8, 8) : number(head + 4, 4);
    std::set<uint64_t> seen;
    std::vector<unsigned char> entries;
    while (next != 0) {
        if (seen.size() >= kMaxTiffDirectories)
            return makeError(Error::Code::FileFormat,
                             "it holds more directories than any image file");
        if (!seen.insert(next).second)
            return makeError(Error::Code::FileFormat, "its directories form a loop");
        unsigned char countField[8] = {};
        if (next > fileSize || fileSize - next < uint64_t(countBytes)
            || std::fseek(file, long(next), SEEK_SET) != 0
            || std::fread(countField, 1, size_t(countBytes), file) != size_t(countBytes))
            return makeError(Error::Code::FileFormat, "a directory lies past the end of the file");
        const uint64_t count = number(countField, countBytes);
        const uint64_t tableBytes = count * entryBytes + uint64_t(offsetBytes);
        if (count > fileSize || tableBytes > fileSize - next - uint64_t(countBytes))
            return makeError(Error::Code::FileFormat, "a directory runs past the end of the file");
        entries.resize(size_t(tableBytes));
        if (std::fread(entries.data(), 1, entries.size(), file) != entries.size())
            return makeError(Error::Code::FileFormat, "a directory cannot be read");
        TiffPieces pieces;
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char *entry = entries.data() + i * entryBytes;
            const unsigned tag = unsigned(number(entry, 2));
            const uint64_t typeSize = tiffTypeSize(unsigned(number(entry + 2, 2)));
            const uint64_t values = number(entry + 4, offsetBytes);
            // The system libtiff makes up a field for a tag of a type it does not know, which
            // misbehaved on such files; no image file holds one.
            if (typeSize == 0)
                return makeError(Error::Code::FileFormat,
                                 "the field " + std::to_string(tag) + " has no known type");
            uint64_t bytes = 0;
            if (__builtin_mul_overflow(values, typeSize, &bytes) || bytes > fileSize)
                return makeError(Error::Code::FileFormat,
                                 "the field " + std::to_string(tag) + " claims "
                                     + std::to_string(values)
                                     + " values, more than the file holds");
            pieces.take(tag, values,
                        bytes <= uint64_t(offsetBytes) && typeSize <= 8
                            ? number(entry + 4 + offsetBytes, int(typeSize))
                            : 0);
            const bool text = number(entry + 2, 2) == 2;
            // ITK's reader copies the text fields the standard names by their standard length,
            // whatever the file stores.
            if (isStandardTextField(tag) && (!text || (tag == 306 && values != 20)))
                return makeError(Error::Code::FileFormat, "the text field " + std::to_string(tag)
                                                              + " is not stored as text");
            if (text && bytes == 0)
                return makeError(Error::Code::FileFormat,
                                 "the text field " + std::to_string(tag) + " is empty");
            // ITK's reader takes text fields as C strings: each must end in a NUL.
            char last = 0;
            if (bytes <= uint64_t(offsetBytes)) {
                last = char(entry[4 + offsetBytes + bytes - 1]);
            } else {
                const uint64_t at = number(entry + 4 + offsetBytes, offsetBytes);
                if (at > fileSize || bytes > fileSize - at)
                    return makeError(Error::Code::FileFormat,
                                     "the values of field " + std::to_string(tag)
                                         + " lie past the end of the file");
                if (text
                    && (std::fseek(file, long(at + bytes - 1), SEEK_SET) != 0
                        || std::fread(&last, 1, 1, file) != 1))
                    return makeError(Error::Code::FileFormat,
                                     "the text field " + std::to_string(tag) + " cannot be read");
            }
            if (text && last != '\0')
                return makeError(Error::Code::FileFormat,
                                 "the text field " + std::to_string(tag) + " does not end");
        }
        if (auto complete = pieces.check(); !complete)
            return complete;
        next = number(entries.data() + count * entryBytes, offsetBytes);
    }
    return {};
}

struct TiffErrors
{
    std::string first;
};

int tiffError(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *errors = static_cast<TiffErrors *>(user);
    if (errors->first.empty()) {
        char message[512];
        std::vsnprintf(message, sizeof message, format, args);
        errors->first = message[0] ? message : (module ? module : "unknown error");
    }
    return 1;
}

int tiffWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

/// Decodes every strip or tile of every directory with libtiff, its errors caught; an error when
/// one does not decode or the pages hold more than the file can.
Utils::Expected<void, Error> decodeTiff(const std::string &path, uint64_t fileSize)
{
    const uint64_t bound = tiffDecodedBound(fileSize);
    TiffErrors errors;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return makeError(Error::Code::Failed, "out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<uint64_t>(bound, 1ull << 40)));
    // Mapping is left off: a file cut short while mapped would end the process.
    TIFF *tiff = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return makeError(Error::Code::FileFormat,
                         errors.first.empty() ? std::string("it cannot be opened") : errors.first);
    std::string why;
    uint64_t total = 0;
    std::vector<unsigned char> buffer;
    do {
        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        if (width == 0 || height == 0 || samples == 0 || bits == 0) {
            why = "a page has no size";
            break;
        }
        const uint64_t pageBytes = uint64_t(width) * height * samples * ((uint64_t(bits) + 7) / 8);
        total += pageBytes;
        const uint64_t limit = compression == COMPRESSION_NONE ? fileSize : bound;
        if (total > limit) {
            why = "its pages claim " + std::to_string(total) + " bytes of pixels but the file "
                  + "can hold at most " + std::to_string(limit);
            break;
        }
        const bool tiled = TIFFIsTiled(tiff);
        const uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        const tmsize_t pieceBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
        if (pieces == 0 || pieceBytes <= 0 || uint64_t(pieceBytes) > bound) {
            if (errors.first.empty())
                why = "its strips or tiles have no valid size";
            break;
        }
        buffer.resize(size_t(pieceBytes));
        for (uint32_t i = 0; i < pieces && errors.first.empty(); ++i) {
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, i, buffer.data(), pieceBytes)
                                       : TIFFReadEncodedStrip(tiff, i, buffer.data(), pieceBytes);
            if (got < 0 && errors.first.empty())
                why = "a strip or tile cannot be decoded";
            if (got < 0)
                break;
        }
        if (!why.empty() || !errors.first.empty())
            break;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    if (!errors.first.empty())
        return makeError(Error::Code::FileFormat, errors.first);
    if (!why.empty())
        return makeError(Error::Code::FileFormat, why);
    return {};
}

Utils::Expected<std::FILE *, Error> openRegular(const std::string &path)
{
    if (!Filesystem::Path(path).isFile())
        return makeError(Error::Code::Io,
                         "The file " + path + " cannot be read: it is not a regular file");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return makeError(Error::Code::Io,
                         "The file " + path + " cannot be read: " + std::strerror(errno));
    return file;
}

/// Why a BMP file of `fileSize` bytes starting with `header` (its first 54 bytes, or fewer when
/// the file is shorter) is no image ITK reads safely; empty when it is one.
std::string bmpProblem(const std::vector<uint8_t> &header, uint64_t fileSize)
{
    const auto number = [&](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint32_t(header[at + i]) << (8 * i);
        return value;
    };
    if (header.size() < 54)
        return "it ends in its header";
    if (header[0] != 'B' || header[1] != 'M')
        return "it does not start with the BMP signature";
    const uint32_t dataOffset = number(10, 4);
    const uint32_t headerSize = number(14, 4);
    const int32_t width = int32_t(number(18, 4));
    const int32_t height = int32_t(number(22, 4));
    const uint32_t planes = number(26, 2);
    const uint32_t bits = number(28, 2);
    const uint32_t compression = number(30, 4);
    const uint32_t colours = number(46, 4);
    if (headerSize < 40 || uint64_t(14) + headerSize > fileSize)
        return "its header is cut short";
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min() || planes != 1)
        return "its image size is not valid";
    if (bits != 8 && bits != 24 && bits != 32)
        return "it has " + std::to_string(bits) + " bits per pixel (8, 24 or 32 can be read)";
    if (colours > 256)
        return "its palette claims more than 256 colours";
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    if (dataOffset >= fileSize)
        return "its pixel data lie outside the file";
    if (compression == 0) {
        const uint64_t stride = (uint64_t(width) * bits / 8 + 3) / 4 * 4;
        if (stride * rows > fileSize - dataOffset)
            return "the file holds fewer rows than its header claims";
        return {};
    }
    // ITK decodes run-length data into nonsense and writes past its image on some: refused.
    return "its compression is not supported";
}

/// The check's verdict on a file that did not decode: FileFormat, naming the file.
Utils::Unexpected<Error> damaged(const char *format, const std::string &path,
                                 const std::string &why)
{
    return makeError(Error::Code::FileFormat,
                     std::string("The ") + format + " file " + path + " is damaged: " + why);
}

}  // namespace

Utils::Expected<void, Error> checkPng(const std::string &path)
{
    auto opened = openRegular(path);
    if (!opened)
        return Utils::makeUnexpected(std::move(opened).error());
    std::FILE *file = *opened;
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
    return damaged("PNG", path, state.message);
}

Utils::Expected<void, Error> checkJpeg(const std::string &path)
{
    auto opened = openRegular(path);
    if (!opened)
        return Utils::makeUnexpected(std::move(opened).error());
    std::FILE *file = *opened;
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
    return damaged("JPEG", path, state.message);
}

Utils::Expected<void, Error> checkTiff(const std::string &path)
{
    auto opened = openRegular(path);
    if (!opened)
        return Utils::makeUnexpected(std::move(opened).error());
    std::FILE *file = *opened;
    Utils::Expected<void, Error> verdict;
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < 0) {
        verdict = makeError(Error::Code::Io, "its size cannot be read");
    } else {
        const uint64_t fileSize = uint64_t(std::ftell(file));
        std::rewind(file);
        verdict = checkTiffLayout(file, fileSize);
        if (verdict)
            verdict = decodeTiff(path, fileSize);
    }
    std::fclose(file);
    if (verdict)
        return {};
    return damaged("TIFF", path, verdict.error().message);
}

Utils::Expected<void, Error> checkBmp(const std::string &path)
{
    auto opened = openRegular(path);
    if (!opened)
        return Utils::makeUnexpected(std::move(opened).error());
    std::FILE *file = *opened;
    std::vector<uint8_t> header(54);
    header.resize(std::fread(header.data(), 1, header.size(), file));
    const bool failed = std::ferror(file) != 0 || std::fseek(file, 0, SEEK_END) != 0;
    const long fileSize = failed ? -1 : std::ftell(file);
    std::fclose(file);
    if (fileSize < 0)
        return makeError(Error::Code::Io, "The file " + path + " cannot be read");
    const std::string problem = bmpProblem(header, uint64_t(fileSize));
    if (problem.empty())
        return {};
    return damaged("BMP", path, problem);
}

}  // namespace Quarvex::IO::Pictures
