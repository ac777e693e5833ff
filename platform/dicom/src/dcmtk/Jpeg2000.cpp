/*
 * Decodes one in-memory JPEG 2000 image with OpenJPEG and writes it out as interleaved samples.
 * decodeJpeg2000 gives the library a MemoryStream with three callbacks that read, skip and seek in
 * it, checks the decoded image against the size and component count the caller expects, and only
 * then lets copyComponents fill the buffer. Each failure returns before the copy, so the output
 * buffer is untouched on error.
 */
#include "Jpeg2000.h"

#include <fmt/format.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Quarvex::Dicom::detail {

namespace {

struct MemoryStream
{
    const uint8_t *data;
    size_t size;
    // The callbacks keep position at or below size, so size - position cannot wrap around.
    size_t position;
};

OPJ_SIZE_T readBytes(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *stream = static_cast<MemoryStream *>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream.
    if (stream->position >= stream->size)
        return OPJ_SIZE_T(-1);
    const size_t n = std::min<size_t>(count, stream->size - stream->position);
    std::memcpy(buffer, stream->data + stream->position, n);
    stream->position += n;
    return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void *user)
{
    auto *stream = static_cast<MemoryStream *>(user);
    if (count < 0)
        return -1;
    const size_t n = std::min<size_t>(size_t(count), stream->size - stream->position);
    stream->position += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL seekTo(OPJ_OFF_T position, void *user)
{
    auto *stream = static_cast<MemoryStream *>(user);
    if (position < 0 || size_t(position) > stream->size)
        return OPJ_FALSE;
    stream->position = size_t(position);
    return OPJ_TRUE;
}

template <class T> void copyComponents(const opj_image_t &image, int samples, size_t pixels, T *out)
{
    for (int c = 0; c < samples; ++c) {
        const OPJ_INT32 *component = image.comps[c].data;
        // OpenJPEG holds one plane per component, the output one group per pixel: with 3 samples,
        // component 1 of pixel 2 lands at 2 * 3 + 1 = 7.
        for (size_t i = 0; i < pixels; ++i)
            out[i * size_t(samples) + size_t(c)] = T(component[i]);
    }
}

}  // namespace

Quarvex::Utils::Expected<void, Error> decodeJpeg2000(const uint8_t *data, size_t size, int columns,
                                                     int rows, int samples, int bitsAllocated,
                                                     bool isSigned, void *out)
{
    static const uint8_t jp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
    // The size test comes first, so memcmp does not read past the end of a shorter input.
    const bool wrapped = size >= 8 && std::memcmp(data, jp2Signature, 8) == 0;
    MemoryStream memory{data, size, 0};
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE), opj_stream_destroy);
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(
        opj_create_decompress(wrapped ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
    if (!stream || !codec)
        return makeError(Error::Code::Failed, "the JPEG 2000 decoder could not be set up");
    // No free function is passed, because memory is a local that outlives the stream.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekTo);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t *decoded = nullptr;
    // The order is fixed: the header read creates the image that the decode step fills, and the
    // first failure stops the chain.
    const bool ok = opj_setup_decoder(codec.get(), &parameters)
                    && opj_read_header(stream.get(), codec.get(), &decoded)
                    && opj_decode(codec.get(), stream.get(), decoded)
                    && opj_end_decompress(codec.get(), stream.get());
    // Ownership is taken before ok is tested, so an image created by the header read is released
    // even when decoding fails afterwards.
    std::unique_ptr<opj_image_t, void (*)(opj_image_t *)> image(decoded, opj_image_destroy);
    if (!ok || !image)
        return makeError(Error::Code::FileFormat, "the JPEG 2000 data could not be decoded");
    if (int(image->numcomps) != samples)
        return makeError(Error::Code::FileFormat,
                         fmt::format("the JPEG 2000 data holds {} components instead of {}",
                                     image->numcomps, samples));
    for (int c = 0; c < samples; ++c) {
        const opj_image_comp_t &component = image->comps[c];
        // copyComponents reads columns x rows values from each plane, so a smaller or subsampled
        // component would be read past its end.
        if (int(component.w) != columns || int(component.h) != rows || !component.data
            || component.dx != 1 || component.dy != 1)
            return makeError(Error::Code::FileFormat,
                             fmt::format("the JPEG 2000 data is {}x{} instead of {}x{}",
                                         component.w, component.h, columns, rows));
    }
    const size_t pixels = size_t(columns) * size_t(rows);
    // The sample type follows the caller's bitsAllocated and isSigned, which also fix the size of
    // the output buffer.
    if (bitsAllocated == 8) {
        if (isSigned)
            copyComponents(*image, samples, pixels, static_cast<int8_t *>(out));
        else
            copyComponents(*image, samples, pixels, static_cast<uint8_t *>(out));
    } else if (bitsAllocated == 16) {
        if (isSigned)
            copyComponents(*image, samples, pixels, static_cast<int16_t *>(out));
        else
            copyComponents(*image, samples, pixels, static_cast<uint16_t *>(out));
    } else {
        return makeError(
            Error::Code::FileFormat,
            fmt::format("JPEG 2000 data of {} bits per sample is not supported", bitsAllocated));
    }
    return {};
}

}  // namespace Quarvex::Dicom::detail
