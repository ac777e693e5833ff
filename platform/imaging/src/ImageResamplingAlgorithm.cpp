/*
 * Resamples each frame onto a target grid taken from a reference frame or computed from a spacing
 * or size. compute() settles the grid and pose of each frame, and resample() walks the output
 * voxels and reads the input where each one lies in the world. The new frames are delivered
 * together at the end, so an invalid grid leaves the input as it was.
 */
#include "FrameBuilder.h"
#include "ParallelFor.h"
#include "VoxelSampling.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

/// Fills `out` by sampling `in` where each output voxel centre lies in the world; both frames'
/// poses take part, so grids may be rotated against each other.
template <class T>
void resample(const TypedImage<T> &in, const Image &inGeometry, TypedImage<T> &out,
              const Image &outGeometry, bool linear)
{
    const ImageDescriptor &di = in.descriptor();
    const ImageDescriptor &dout = out.descriptor();
    // Output pixel → input pixel is affine: p_in = base + A·p_out.
    auto map = [&](const Eigen::Vector3d &p) {
        return inGeometry.worldToPixel(outGeometry.pixelToWorld(p));
    };
    // Four mapped points are enough to describe the whole map: the origin gives `base`, and each
    // unit step gives a column of `a`. Take 4 input voxels of 1 mm and 2 output voxels of 2 mm
    // about the same centre: base is 0.5 and the step is 2, so the output reads at 0.5 and 2.5.
    const Eigen::Vector3d base = map(Eigen::Vector3d::Zero());
    Eigen::Matrix3d a;
    for (int i = 0; i < 3; ++i)
        a.col(i) = map(Eigen::Vector3d::Unit(i)) - base;
    const int channels = di.channels;
    T *dst = out.pointer();

    QVX_PARALLEL_FOR
    for (int z = 0; z < dout.slices; ++z) {
        for (int y = 0; y < dout.height; ++y) {
            // The position starts afresh for each row, so rounding from the repeated addition
            // along x cannot build up beyond one row, and threads share no running state.
            Eigen::Vector3d p = base + a.col(1) * y + a.col(2) * z;
            T *row = dst + out.index(0, y, z);
            for (int x = 0; x < dout.width; ++x, p += a.col(0))
                ImagingDetail::sampleVoxel(in, p, linear, row + size_t(x) * size_t(channels));
        }
    }
}

}  // namespace

ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet *input, SharedImageSet *reference)
    : m_input(input)
    , m_reference(reference)
{
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

// The order of the sets matters: the first is resampled, the second supplies the grid.
bool ImageResamplingAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (images.empty() || images.size() > 2 || int(images.size()) != data.size())
        return false;
    if (out)
        *out = new ImageResamplingAlgorithm(images[0], images.size() == 2 ? images[1] : nullptr);
    return true;
}

void ImageResamplingAlgorithm::compute()
{
    setStatus(Running);
    if (!m_input || m_input->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    if (m_reference && m_reference->empty()) {
        QVX_LOG_ERROR("ImageResampling", "The reference image set holds no image");
        setStatus(Error);
        return;
    }
    // Labels must not be blended: halfway between labels 1 and 3, linear sampling would give 2,
    // which is another label.
    const bool linear = m_interpolation.value() == Automatic
                            ? m_input->modality() != Modality::Label
                            : m_interpolation.value() == Linear;
    std::vector<std::unique_ptr<MemImage>> mems;
    std::vector<Eigen::Matrix4d> matrices;
    for (int i = 0; i < m_input->size(); ++i) {
        const SharedImage &frame = *m_input->get(i);
        ImageDescriptor d = frame.descriptor();
        Eigen::Matrix4d matrix = frame.matrix();
        if (m_reference) {
            // With equal frame counts, frames are paired by index. Otherwise -1 picks the
            // reference's focus frame for every input frame.
            const SharedImage &ref
                = *m_reference->get(m_reference->size() == m_input->size() ? i : -1);
            const ImageDescriptor &rd = ref.descriptor();
            // Only the grid is taken from the reference; pixel type and channels remain those of
            // the input.
            d.width = rd.width;
            d.height = rd.height;
            d.slices = rd.slices;
            d.setSpacing(rd.spacing, rd.isMetric);
            matrix = ref.matrix();
        } else {
            const Eigen::Vector3d extent = d.extent();
            Eigen::Vector3d spacing = m_targetSpacing.value();
            Eigen::Vector3i size = m_targetSize.value();
            for (int a = 0; a < 3; ++a) {
                // A single-slice frame keeps its one slice and its z spacing, whatever target is
                // set for z.
                const bool flat = a == 2 && d.slices == 1;
                if (m_mode.value() == TargetSize) {
                    size[a] = flat ? 1 : size[a];
                    // The maximum avoids a division by zero; a size below 1 is still refused by
                    // the check that follows. An extent of 100 mm over 50 voxels gives 2 mm.
                    spacing[a] = flat ? d.spacing[a] : extent[a] / std::max(size[a], 1);
                } else {
                    spacing[a] = flat ? d.spacing[a] : spacing[a];
                    // The size is rounded while the spacing is kept, so the extent can change by
                    // up to half a voxel at each axis' total: 100 mm at 3 mm gives 33 voxels,
                    // which cover 99 mm.
                    size[a] = flat ? 1 : int(std::lround(extent[a] / spacing[a]));
                }
                // Written as a negation so that a NaN spacing is refused too.
                if (!(spacing[a] > 0) || size[a] < 1) {
                    QVX_LOG_ERROR("ImageResampling", "Invalid target spacing or size");
                    setStatus(Error);
                    return;
                }
            }
            d.width = size.x();
            d.height = size.y();
            d.slices = size.z();
            d.setSpacing(spacing, d.isMetric);
        }
        auto mem = MemImage::createUninitialized(d);
        // Carries only descriptor and pose, which is what the coordinate mapping needs; the pixels
        // are in `mem`.
        const Image target(d, matrix);
        visitTyped(*mem, [&](auto &out) {
            using T = typename std::decay_t<decltype(out)>::ValueType;
            // `d` keeps the frame's pixel type, so source and output share the element type T that
            // the cast relies on.
            resample(static_cast<const TypedImage<T> &>(*frame.mem()), frame, out, target, linear);
        });
        mems.push_back(std::move(mem));
        matrices.push_back(matrix);
    }
    if (auto result
        = ImagingDetail::deliverFrames(*m_input, std::move(mems), matrices, m_createNew.value()))
        m_output.add(std::move(result));
    setStatus(Success);
}

}  // namespace Quarvex
