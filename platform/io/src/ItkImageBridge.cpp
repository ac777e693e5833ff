/*
 * Converts between image files and the program's image sets. read() checks the file, has
 * readVolume() decode it into one block holding all frames, and splits the block into images that
 * share one matrix. write() goes the other way: it turns the first image's matrix into origin and
 * direction, puts several frames into one block and hands it to writeVolume(). For MetaImage and
 * NRRD it first converts shifted or scaled values with intensityType() and writeIntensities().
 */
#include "ItkImageBridge.h"

#include "PictureCheck.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quarvex::IO::Itk {

namespace {

/// The element type that holds the intensities an image's stored values stand for: a signed
/// integer type when they are whole numbers it can hold, else floating point.
PixelType intensityType(const SharedImageSet &set)
{
    // The first frame's type stands for all, because write() has already made sure that the frames
    // agree in type. It has also refused half-float, which the next test would count as an integer
    // type.
    const PixelType stored = set.get(0)->descriptor().pixelType;
    // Shift and scale are looked at frame by frame, and one frame that can give fractions makes
    // the whole set floating point. Scale 1 with shift -1024 stays integral; shift 0.5 or scale 2
    // does not.
    bool integral = stored != PixelType::Float && stored != PixelType::Double;
    for (const auto &frame : set.frames())
        integral = integral && frame->descriptor().scale == 1.0
                   && frame->descriptor().shift == std::floor(frame->descriptor().shift);
    // A float holds whole numbers exactly only up to 16,777,216, so 32-bit integers go to Double,
    // as doubles do. The smaller integer types and Float fit in Float.
    if (!integral)
        return stored == PixelType::Double || stored == PixelType::Int32
                       || stored == PixelType::UInt32
                   ? PixelType::Double
                   : PixelType::Float;
    // The limits start the wrong way round so that the first voxel replaces both.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const auto &frame : set.frames()) {
        const MemImage &mem = *frame->mem();
        const ImageDescriptor &d = frame->descriptor();
        for (size_t i = 0; i < mem.elements(); ++i) {
            const double value = d.toOriginal(mem.valueAtIndex(i));
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    // The values found decide, not the stored type. Intensities from -1024 to 3071 fit Int16 even
    // if they were stored unsigned; a range from -1024 to 64511 needs Int32.
    if (low >= std::numeric_limits<int16_t>::min() && high <= std::numeric_limits<int16_t>::max())
        return PixelType::Int16;
    if (low >= std::numeric_limits<int32_t>::min() && high <= std::numeric_limits<int32_t>::max())
        return PixelType::Int32;
    return PixelType::Double;
}

// Writes the intensities of all frames one after the other, each frame with its own shift and
// scale. `out` must have room for the elements of every frame. T must be the type intensityType()
// chose: a narrower one would make the cast undefined for values out of range, and an integer type
// would cut off fractions.
template <class T> void writeIntensities(const SharedImageSet &set, void *out)
{
    T *target = static_cast<T *>(out);
    for (const auto &frame : set.frames()) {
        const MemImage &mem = *frame->mem();
        const ImageDescriptor &d = frame->descriptor();
        for (size_t i = 0; i < mem.elements(); ++i)
            *target++ = T(d.toOriginal(mem.valueAtIndex(i)));
    }
}

}  // namespace

Utils::Expected<Detail::LoadedImage, Error> read(const std::string &path, Format format)
{
    // ITK's readers open the file as it is: a named pipe would block them.
    if (!Filesystem::Path(path).isFile())
        return makeError(Error::Code::Io,
                         "The file " + path + " cannot be read: it is not a regular file");
    // ITK's readers of these formats end, crash or stall the process on some damaged files.
    Utils::Expected<void, Error> checked;
    // Formats without a check leave `checked` as constructed, which counts as success.
    if (format == Format::Png)
        checked = Pictures::checkPng(path);
    else if (format == Format::Jpeg)
        checked = Pictures::checkJpeg(path);
    else if (format == Format::Tiff)
        checked = Pictures::checkTiff(path);
    else if (format == Format::Bmp)
        checked = Pictures::checkBmp(path);
    if (!checked)
        return Utils::makeUnexpected(std::move(checked).error());
    auto read = readVolume(path, format);
    if (!read)
        return Utils::makeUnexpected(std::move(read).error());
    // A reference, so that the pixel buffer can be moved out of the result below without copying
    // the first frame.
    Volume &volume = *read;
    // Describes one frame only: size[0] to size[2] are its width, height and slices, and size[3]
    // is the number of frames.
    ImageDescriptor d(PixelType(volume.pixelType), volume.size[0], volume.size[1], volume.size[2],
                      volume.channels);
    const Eigen::Vector3d spacing(volume.spacing[0], volume.spacing[1], volume.spacing[2]);
    d.setSpacing(spacing, true);
    const Eigen::Vector3d origin(volume.origin[0], volume.origin[1], volume.origin[2]);
    // The nine numbers are stored row by row, while Eigen matrices are column-major by default.
    // Without RowMajor the direction would come out transposed, which for a rotation is its
    // inverse.
    const Eigen::Matrix3d direction
        = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(volume.direction);
    const Eigen::Matrix4d matrix = Detail::matrixFromItkGeometry(
        origin, direction, spacing, Eigen::Vector3i(d.width, d.height, d.slices));

    const size_t frameBytes = d.byteSize();
    const auto *bytes = static_cast<const uint8_t *>(volume.data.data());
    const int frames = volume.size[3];
    std::vector<std::shared_ptr<SharedImage>> result(static_cast<size_t>(frames));
    // Frame t starts at t * frameBytes. Frames from 1 on are copied out first, because the
    // truncation below drops their bytes; with three frames, t runs over 1 and 2 and slot 0 is
    // filled last.
    for (int t = 1; t < frames; ++t) {
        auto mem
            = MemImage::adopt(d, PixelBuffer::copyOf(bytes + size_t(t) * frameBytes, frameBytes));
        result[size_t(t)] = std::make_shared<SharedImage>(std::move(mem), matrix);
    }
    // The first volume stays in the buffer ITK decoded into.
    volume.data.truncate(frameBytes);
    // Moving the buffer comes last, since `bytes` points into it.
    result[0] = std::make_shared<SharedImage>(MemImage::adopt(d, std::move(volume.data)), matrix);
    Detail::LoadedImage image;
    image.frames = std::move(result);
    image.originalPixelType = d.pixelType;
    image.modality = Modality(volume.modality);
    for (const auto &[key, value] : volume.metaData)
        image.metaData.setParam(key, value);
    return image;
}

Utils::Expected<void, Error> write(const std::string &path, Format format,
                                   const SharedImageSet &set, bool compress)
{
    // Only the first frame is tested here, because the size, type and geometry are taken from it.
    // The loop below covers the others.
    if (set.empty() || !set.get(0)->mem())
        return makeError(Error::Code::InvalidInput, "The image set holds no image");
    const SharedImage &first = *set.get(0);
    const ImageDescriptor &d = first.descriptor();
    if (d.pixelType == PixelType::Half)
        return makeError(Error::Code::InvalidInput,
                         "Half-float images cannot be written in this format");
    // The copies below take the first frame's byte size for every frame, so a smaller frame would
    // be read past its end. Spacing, shift and scale are not among the properties compared.
    for (const auto &frame : set.frames()) {
        if (!frame->mem()
            || !frame->descriptor().isApprox(d, ImageDescriptor::CompareSize
                                                    | ImageDescriptor::CompareChannels
                                                    | ImageDescriptor::CompareType))
            return makeError(Error::Code::InvalidInput,
                             "All images must have the same size and type to be written into one "
                             "file");
    }
    // volume.data stays empty when a single unconverted frame is written; its voxels are then
    // passed straight from the image.
    Volume volume;
    volume.pixelType = int(d.pixelType);
    volume.size[0] = d.width;
    volume.size[1] = d.height;
    volume.size[2] = d.slices;
    volume.size[3] = set.size();
    volume.channels = d.channels;
    Eigen::Vector3d origin;
    Eigen::Matrix3d direction;
    Detail::itkGeometryFromMatrix(first.matrix(), d.spacing,
                                  Eigen::Vector3i(d.width, d.height, d.slices), origin, direction);
    // The direction is stored row by row, as read() expects it: element (1, 2) goes to index 5.
    for (int i = 0; i < 3; ++i) {
        volume.origin[i] = origin[i];
        volume.spacing[i] = d.spacing[i];
        for (int j = 0; j < 3; ++j)
            volume.direction[3 * i + j] = direction(i, j);
    }
    // MetaImage and NRRD keep no intensity shift and scale: their voxels are read as the image's
    // intensities, so a shifted image (a CT stored unsigned, as DICOM series often are) is written
    // as the intensities its stored values stand for.
    if ((format == Format::MetaImage || format == Format::Nrrd)
        && (d.shift != 0.0 || d.scale != 1.0)) {
        const PixelType type = intensityType(set);
        // Replaces the type set above, since the voxels handed over are no longer of the stored
        // type.
        volume.pixelType = int(type);
        // For example, one frame of 512 x 512 x 100 voxels with one channel has 26,214,400
        // elements, which as Int16 take 52,428,800 bytes.
        volume.data = PixelBuffer::allocate(d.numElements() * size_t(pixelTypeSize(type))
                                            * size_t(set.size()));
        // These branches must cover each type that intensityType() can return; the last one takes
        // Double. A type added there without a branch here would be written as doubles into a
        // buffer sized for something else.
        if (type == PixelType::Int16)
            writeIntensities<int16_t>(set, volume.data.data());
        else if (type == PixelType::Int32)
            writeIntensities<int32_t>(set, volume.data.data());
        else if (type == PixelType::Float)
            writeIntensities<float>(set, volume.data.data());
        else
            writeIntensities<double>(set, volume.data.data());
        return writeVolume(path, format, volume, volume.data.data(), compress);
    }
    // ITK wants several frames as one contiguous block.
    if (set.size() == 1)
        return writeVolume(path, format, volume, first.mem()->rawPointer(), compress);
    // Reached with two frames or more. Frame t is copied to t * frameBytes, the same layout that
    // read() splits.
    const size_t frameBytes = d.byteSize();
    volume.data = PixelBuffer::allocate(frameBytes * size_t(set.size()));
    for (int t = 0; t < set.size(); ++t)
        std::memcpy(static_cast<uint8_t *>(volume.data.data()) + size_t(t) * frameBytes,
                    set.get(t)->mem()->rawPointer(), frameBytes);
    return writeVolume(path, format, volume, volume.data.data(), compress);
}

}  // namespace Quarvex::IO::Itk
