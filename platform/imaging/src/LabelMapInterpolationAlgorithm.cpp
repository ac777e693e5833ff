/*
 * Fills the empty slices between occupied slices of a mask by blending signed distance maps. Each
 * frame is first copied as 0 and 1, then one sweep along z goes from occupied slice to occupied
 * slice and fills the gap behind it. The distance map of the latest slice is carried along, so a
 * slice between two gaps is measured only once. The set reaches the output only after all frames
 * have succeeded.
 */
#include "DistanceMapBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/LabelMapInterpolationAlgorithm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace Quarvex {

namespace {

// Below this many voxels the loops stay on the calling thread.
constexpr long long kThreadedVoxels = 1LL << 18;

/// Whether each slice holds a non-zero voxel.
std::vector<char> occupiedSlices(const uint8_t *voxels, std::size_t sliceSize, int slices)
{
    // Elements are char because threads write neighbouring entries at the same time;
    // std::vector<bool> packs its entries into shared bits, which would make that a data race.
    std::vector<char> occupied(std::size_t(slices), 0);
#pragma omp parallel for schedule(dynamic, 4) if ((long long)sliceSize * slices >= kThreadedVoxels)
    for (int z = 0; z < slices; ++z) {
        const uint8_t *slice = voxels + sliceSize * std::size_t(z);
        occupied[std::size_t(z)]
            = std::any_of(slice, slice + sliceSize, [](uint8_t v) { return v != 0; });
    }
    return occupied;
}

}  // namespace

LabelMapInterpolationAlgorithm::LabelMapInterpolationAlgorithm(const SharedImageSet *input)
    : m_input(input)
{
}

LabelMapInterpolationAlgorithm::~LabelMapInterpolationAlgorithm() = default;

bool LabelMapInterpolationAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (images.size() != 1 || data.size() != 1)
        return false;
    if (out)
        *out = new LabelMapInterpolationAlgorithm(images[0]);
    return true;
}

void LabelMapInterpolationAlgorithm::compute()
{
    setStatus(Running);
    if (!m_input || m_input->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    // All frames are checked before the work starts, since the loops below read the raw pixels as
    // one byte per voxel.
    for (int f = 0; f < m_input->size(); ++f) {
        const ImageDescriptor &d = m_input->get(f)->descriptor();
        if (d.pixelType != PixelType::UInt8 || d.channels != 1) {
            QVX_LOG_ERROR("LabelMapInterpolation", "Frame {} is not an 8-bit single-channel mask",
                          f);
            setStatus(Error);
            return;
        }
    }
    std::unique_ptr<Progress::Task> task
        = progress() ? progress()->addTask(m_input->size(), "Interpolating slices") : nullptr;

    auto output = m_input->clone(SharedImageSet::StructureOnly);
    for (int f = 0; f < m_input->size(); ++f) {
        const SharedImage &source = *m_input->get(f);
        const ImageDescriptor &d = source.descriptor();
        // The rest of the frame's work reads and writes this copy only. Any non-zero input value
        // becomes 1, so different labels merge into one mask.
        auto mask = TypedImage<uint8_t>::uninitialized(d);
        const auto *in = static_cast<const uint8_t *>(source.mem()->rawPointer());
        uint8_t *out = mask->pointer();
        const std::size_t sliceSize = std::size_t(d.width) * d.height;
        const std::size_t count = sliceSize * std::size_t(d.slices);
#pragma omp parallel for schedule(static) if ((long long)count >= kThreadedVoxels)
        for (long long i = 0; i < (long long)count; ++i)
            out[i] = in[i] ? 1 : 0;

        // Taken before any gap is filled, so that interpolated slices never serve as sources for
        // others.
        const std::vector<char> occupied = occupiedSlices(out, sliceSize, d.slices);
        const double spacing[2] = {d.spacing.x(), d.spacing.y()};
        // An empty `previousMap` means that no distance map is held for slice `previous`.
        std::vector<float> previousMap, nextMap(sliceSize);
        int previous = -1;
        for (int z = 0; z < d.slices; ++z) {
            if (!occupied[std::size_t(z)])
                continue;
            // Adjacent occupied slices have nothing between them, so no distance map is computed
            // for them.
            if (previous >= 0 && z - previous > 1) {
                if (previousMap.empty()) {
                    previousMap.resize(sliceSize);
                    if (!ImagingDetail::signedDistance2D(out + sliceSize * std::size_t(previous),
                                                         d.width, d.height, spacing,
                                                         previousMap.data())) {
                        setStatus(Error);
                        return;
                    }
                }
                if (!ImagingDetail::signedDistance2D(out + sliceSize * std::size_t(z), d.width,
                                                     d.height, spacing, nextMap.data())) {
                    setStatus(Error);
                    return;
                }
                const int gap = z - previous;
                const float *a = previousMap.data();
                const float *b = nextMap.data();
#pragma omp parallel for schedule(static) if ((long long)sliceSize * gap >= kThreadedVoxels)
                for (int k = previous + 1; k < z; ++k) {
                    // The weight grows from the previous slice to the next. Between slices 2 and
                    // 6, slice 3 has t = 0.25: distances of -2 and 4 blend to -0.5, which is
                    // inside. At slice 4, t = 0.5 gives 1, which is outside.
                    const float t = float(k - previous) / float(gap);
                    uint8_t *slice = out + sliceSize * std::size_t(k);
                    for (std::size_t i = 0; i < sliceSize; ++i)
                        slice[i] = (1.0f - t) * a[i] + t * b[i] < 0.0f ? 1 : 0;
                }
                // The map of slice z becomes the left side of the next gap; swapping reuses both
                // buffers without copying.
                previousMap.swap(nextMap);
                nextMap.resize(sliceSize);
            } else {
                // The map held here, if there is one, belongs to an earlier slice than z. Were it
                // kept, the next gap would blend from the wrong slice; clearing it makes that gap
                // measure its own start.
                previousMap.clear();
            }
            previous = z;
        }
        // Interpolation leaves the grid alone, so the source pose stays valid for the new frame.
        auto frame = std::make_shared<SharedImage>(std::move(mask), source.matrix());
        output->add(frame);
        if (task)
            task->incrementStep();
    }
    // The focus is an index into the frames, so it is carried over once they have been added.
    output->selection().setFocus(m_input->selection().focus());
    m_output.add(std::move(output));
    setStatus(Success);
}

}  // namespace Quarvex
