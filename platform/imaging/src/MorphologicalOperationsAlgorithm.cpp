#include "FrameBuilder.h"
#include "ParallelFor.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <algorithm>

namespace Quarvex {

namespace {

/// Offsets (x, y, z) of a Euclidean ball of `radius` voxels; flat on 2D images.
std::vector<Eigen::Vector3i> ball(int radius, bool flat)
{
    std::vector<Eigen::Vector3i> offsets;
    const int rz = flat ? 0 : radius;
    for (int z = -rz; z <= rz; ++z)
        for (int y = -radius; y <= radius; ++y)
            for (int x = -radius; x <= radius; ++x)
                if (x * x + y * y + z * z <= radius * radius)
                    offsets.emplace_back(x, y, z);
    return offsets;
}

/// Maximum (dilate) or minimum (erode) over the ball around each voxel, per channel.
template <class T>
void filter(const TypedImage<T> &in, TypedImage<T> &out, const std::vector<Eigen::Vector3i> &ball,
            bool dilate)
{
    const ImageDescriptor &d = in.descriptor();
    QVX_PARALLEL_FOR
    for (int z = 0; z < d.slices; ++z) {
        for (int y = 0; y < d.height; ++y) {
            for (int x = 0; x < d.width; ++x) {
                for (int c = 0; c < d.channels; ++c) {
                    T best = in.at(x, y, z, c);
                    for (const Eigen::Vector3i &o : ball) {
                        const int nx = x + o.x(), ny = y + o.y(), nz = z + o.z();
                        if (nx < 0 || ny < 0 || nz < 0 || nx >= d.width || ny >= d.height
                            || nz >= d.slices)
                            continue;
                        const T v = in.at(nx, ny, nz, c);
                        best = dilate ? std::max(best, v) : std::min(best, v);
                    }
                    out.at(x, y, z, c) = best;
                }
            }
        }
    }
}

}  // namespace

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet *input)
    : m_input(input)
{
}

MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

bool MorphologicalOperationsAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (images.size() != 1 || data.size() != 1)
        return false;
    if (out)
        *out = new MorphologicalOperationsAlgorithm(images[0]);
    return true;
}

void MorphologicalOperationsAlgorithm::compute()
{
    setStatus(Running);
    if (!m_input || m_input->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    const int size = m_size.value();
    const int mode = m_mode.value();
    if (size < 1 || size > 5 || mode < Dilation || mode > Closing) {
        QVX_LOG_ERROR("MorphologicalOperations", "Invalid operation {} or size {}", mode, size);
        setStatus(Error);
        return;
    }
    // Opening erodes then dilates; closing the reverse.
    std::vector<bool> passes;
    switch (mode) {
    case Dilation:
        passes = {true};
        break;
    case Erosion:
        passes = {false};
        break;
    case Opening:
        passes = {false, true};
        break;
    default:
        passes = {true, false};
        break;
    }
    std::vector<std::unique_ptr<MemImage>> mems;
    std::vector<Eigen::Matrix4d> matrices;
    for (const auto &frame : m_input->frames()) {
        const auto offsets = ball(size, frame->descriptor().slices == 1);
        std::unique_ptr<MemImage> current = frame->mem()->clone();
        for (bool dilate : passes) {
            auto next = MemImage::createUninitialized(current->descriptor());
            visitTyped(*next, [&](auto &out) {
                using T = typename std::decay_t<decltype(out)>::ValueType;
                filter(static_cast<const TypedImage<T> &>(*current), out, offsets, dilate);
            });
            current = std::move(next);
        }
        mems.push_back(std::move(current));
        matrices.push_back(frame->matrix());
    }
    if (auto result
        = ImagingDetail::deliverFrames(*m_input, std::move(mems), matrices, !m_inPlace.value()))
        m_output.add(std::move(result));
    setStatus(Success);
}

}  // namespace Quarvex
