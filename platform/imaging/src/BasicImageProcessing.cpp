/*
 * Crops or converts all frames of a set in one pass. compute() checks the mode and target type
 * first, then builds one new buffer and pose per frame, and hands them over together through
 * deliverFrames. An error on a later frame thus returns before the input or the output has
 * changed.
 */
#include "FrameBuilder.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>

#include <Eigen/LU>

#include <algorithm>
#include <cstring>

namespace Quarvex {

namespace {

/// The voxels of `in` between the margins, as a new buffer of the same type.
std::unique_ptr<MemImage> cropped(const MemImage &in, const Eigen::Vector3i &lower,
                                  const Eigen::Vector3i &size)
{
    // Copying the descriptor keeps pixel type, channels and spacing; only the size differs. The
    // caller must have checked that the margins fit, since nothing is checked here.
    ImageDescriptor d = in.descriptor();
    d.width = size.x();
    d.height = size.y();
    d.slices = size.z();
    auto out = MemImage::createUninitialized(d);
    // Rows are copied whole, as the voxels of a row and their channels lie next to each other.
    // index() counts elements, so it is multiplied by the element size to get bytes. A kept width
    // of 5 voxels with 3 channels of 2 bytes gives rows of 30 bytes.
    const size_t rowBytes = size_t(size.x()) * size_t(d.channels) * size_t(d.typeSize());
    const size_t element = size_t(d.typeSize());
    const auto *src = static_cast<const uint8_t *>(in.rawPointer());
    auto *dst = static_cast<uint8_t *>(out->rawPointer());
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            std::memcpy(dst + out->index(0, y, z) * element,
                        src + in.index(lower.x(), lower.y() + y, lower.z() + z) * element,
                        rowBytes);
    return out;
}

// Both buffers have the same size and channels, so one flat index addresses the same element in
// each, and channels need no loop of their own.
std::unique_ptr<MemImage> toUInt8(const MemImage &in)
{
    ImageDescriptor d = in.descriptor();
    d.pixelType = PixelType::UInt8;
    auto out = TypedImage<uint8_t>::uninitialized(d);
    uint8_t *dst = out->pointer();
    for (size_t i = 0; i < in.elements(); ++i)
        dst[i] = toElement<uint8_t>(in.valueAtIndex(i));
    return out;
}

}  // namespace

BasicImageProcessing::BasicImageProcessing(SharedImageSet *input)
    : m_input(input)
{
}

BasicImageProcessing::~BasicImageProcessing() = default;

// Accepts exactly one image set and no other data. With a null `out` it only answers whether the
// data fit.
bool BasicImageProcessing::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (images.size() != 1 || data.size() != 1)
        return false;
    if (out)
        *out = new BasicImageProcessing(images[0]);
    return true;
}

void BasicImageProcessing::setCropParams(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    m_cropLower.setValue(lower);
    m_cropUpper.setValue(upper);
}

void BasicImageProcessing::setTypeConversion(bool convert, int targetType)
{
    m_convertType.setValue(convert);
    m_targetType.setValue(targetType);
}

void BasicImageProcessing::compute()
{
    setStatus(Running);
    if (!m_input || m_input->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    const int mode = m_mode.value();
    // The flag works together with mode Crop, so a set can be cropped and converted in one run.
    const bool convert = mode == ConvertType || m_convertType.value();
    if (mode != Crop && mode != ConvertType) {
        QVX_LOG_ERROR("BasicImageProcessing", "Unsupported mode {}", mode);
        setStatus(Error);
        return;
    }
    if (convert && m_targetType.value() != UInt8Target) {
        QVX_LOG_ERROR("BasicImageProcessing", "Unsupported target type {}", m_targetType.value());
        setStatus(Error);
        return;
    }
    const Eigen::Vector3i lower = m_cropLower.value();
    const Eigen::Vector3i upper = m_cropUpper.value();
    // Zero margins on all axes skip the crop, and the pose is then passed on exactly as it was.
    const bool crop = mode == Crop && (lower.any() || upper.any());

    std::vector<std::unique_ptr<MemImage>> mems;
    std::vector<Eigen::Matrix4d> matrices;
    for (const auto &frame : m_input->frames()) {
        const ImageDescriptor &d = frame->descriptor();
        std::unique_ptr<MemImage> mem;
        Eigen::Matrix4d matrix = frame->matrix();
        if (crop) {
            const Eigen::Vector3i size
                = Eigen::Vector3i(d.width, d.height, d.slices) - lower - upper;
            // Checked for each frame, because frames may differ in size. Negative margins would
            // read outside the source. A width of 10 with margins 4 and 6 leaves 0 voxels and is
            // refused.
            if ((lower.array() < 0).any() || (upper.array() < 0).any()
                || (size.array() < 1).any()) {
                QVX_LOG_ERROR("BasicImageProcessing", "Crop margins {} {} {} / {} {} {} do not fit",
                              lower.x(), lower.y(), lower.z(), upper.x(), upper.y(), upper.z());
                setStatus(Error);
                return;
            }
            mem = cropped(*frame->mem(), lower, size);
            // The kept block's centre stays at its world position.
            const Eigen::Vector3d centre
                = lower.cast<double>() + (size.cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
            // The inverse of the frame matrix maps image to world, and its translation is the
            // world position of the image centre. Only that translation is replaced, so the
            // rotation stays. With width 10 and margins 2 and 3, the kept voxels 2..6 have their
            // centre at 2 + (5 - 1) * 0.5 = 4.
            Eigen::Matrix4d imageToWorld = frame->matrix().inverse();
            imageToWorld.topRightCorner<3, 1>() = frame->pixelToWorld(centre);
            matrix = imageToWorld.inverse();
        }
        // Conversion comes after the crop, so only the kept voxels are converted.
        if (convert)
            mem = toUInt8(mem ? *mem : *frame->mem());
        if (!mem)
            mem = frame->mem()->clone();
        mems.push_back(std::move(mem));
        matrices.push_back(matrix);
    }
    // Working in place yields null, and then nothing is added to the output.
    if (auto result
        = ImagingDetail::deliverFrames(*m_input, std::move(mems), matrices, m_createNew.value()))
        m_output.add(std::move(result));
    setStatus(Success);
}

}  // namespace Quarvex
