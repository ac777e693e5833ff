#include "FrameBuilder.h"
#include "ParallelFor.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace Quarvex {

namespace {

/// One row segment of the ball: the voxels (-half..half, dy, dz) around the centre.
struct Chord
{
    int dy;
    int dz;
    int half;
};

/// The rows of a Euclidean ball of `radius` voxels; flat on 2D images.
std::vector<Chord> ballChords(int radius, bool flat)
{
    std::vector<Chord> chords;
    const int rz = flat ? 0 : radius;
    for (int dz = -rz; dz <= rz; ++dz) {
        for (int dy = -radius; dy <= radius; ++dy) {
            const int rest = radius * radius - dy * dy - dz * dz;
            if (rest < 0)
                continue;
            // Integer square root: floating point could drop a voxel on the sphere itself.
            int half = 0;
            while ((half + 1) * (half + 1) <= rest)
                ++half;
            chords.push_back({dy, dz, half});
        }
    }
    return chords;
}

template <bool Dilate, class T> T pick(T a, T b)
{
    if constexpr (Dilate)
        return std::max(a, b);
    else
        return std::min(a, b);
}

int workerCount()
{
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

/// Maximum (dilate) or minimum (erode) over the ball for the output slices [zBegin, zEnd).
///
/// The ball is a union of x-chords, so each output row is the extreme over at most (2r+1)^2
/// neighbouring rows of that row's running extreme over the chord's half-width. Those running
/// extremes are computed once per input slice and held in a ring of 2r+1 slices.
template <bool Dilate, class T>
void filterSlices(const T *in, T *out, const ImageDescriptor &d, const std::vector<Chord> &chords,
                  int radius, int rz, int zBegin, int zEnd)
{
    const size_t rowLength = size_t(d.width) * size_t(d.channels);
    const size_t sliceLength = rowLength * size_t(d.height);
    const int ringSize = 2 * rz + 1;
    // Half-widths 1..radius per ring slot; half-width 0 is the input itself.
    std::vector<T> ring(size_t(ringSize) * size_t(radius) * sliceLength);
    std::vector<int> held(size_t(ringSize), -1);

    const auto stored = [&](int z, int half) {
        return ring.data()
               + (size_t(z % ringSize) * size_t(radius) + size_t(half - 1)) * sliceLength;
    };
    const auto extremes = [&](int z, int half) -> const T * {
        return half == 0 ? in + size_t(z) * sliceLength : stored(z, half);
    };
    const auto prepare = [&](int z) {
        int &slot = held[size_t(z % ringSize)];
        if (slot == z)
            return;
        slot = z;
        const T *source = in + size_t(z) * sliceLength;
        for (int half = 1; half <= radius; ++half) {
            const T *previous = extremes(z, half - 1);
            T *current = stored(z, half);
            // Interleaved channels: the neighbour `half` voxels away is half*channels elements off.
            const size_t shift = size_t(half) * size_t(d.channels);
            const size_t shifted = rowLength > shift ? rowLength - shift : 0;
            for (int y = 0; y < d.height; ++y) {
                const T *row = source + size_t(y) * rowLength;
                const T *p = previous + size_t(y) * rowLength;
                T *c = current + size_t(y) * rowLength;
                std::copy(p, p + rowLength, c);
                QVX_SIMD_FOR
                for (size_t i = shift; i < rowLength; ++i)
                    c[i] = pick<Dilate>(c[i], row[i - shift]);
                QVX_SIMD_FOR
                for (size_t i = 0; i < shifted; ++i)
                    c[i] = pick<Dilate>(c[i], row[i + shift]);
            }
        }
    };

    for (int z = zBegin; z < zEnd; ++z) {
        for (int k = std::max(0, z - rz); k <= std::min(d.slices - 1, z + rz); ++k)
            prepare(k);
        for (int y = 0; y < d.height; ++y) {
            T *o = out + size_t(z) * sliceLength + size_t(y) * rowLength;
            const T *centre = extremes(z, radius) + size_t(y) * rowLength;
            std::copy(centre, centre + rowLength, o);
            for (const Chord &chord : chords) {
                const int ny = y + chord.dy, nz = z + chord.dz;
                if ((chord.dy == 0 && chord.dz == 0) || ny < 0 || nz < 0 || ny >= d.height
                    || nz >= d.slices)
                    continue;
                const T *e = extremes(nz, chord.half) + size_t(ny) * rowLength;
                QVX_SIMD_FOR
                for (size_t i = 0; i < rowLength; ++i)
                    o[i] = pick<Dilate>(o[i], e[i]);
            }
        }
    }
}

/// Maximum (dilate) or minimum (erode) over the ball around each voxel, per channel; voxels
/// outside the image do not take part.
template <class T> void filter(const TypedImage<T> &in, TypedImage<T> &out, int radius, bool dilate)
{
    const ImageDescriptor &d = in.descriptor();
    const bool flat = d.slices == 1;
    const int rz = flat ? 0 : radius;
    const std::vector<Chord> chords = ballChords(radius, flat);
    // One run of slices per worker: each run prepares 2r slices beyond its own.
    const int runs = std::clamp(workerCount(), 1, std::max(1, d.slices));
    QVX_PARALLEL_FOR
    for (int run = 0; run < runs; ++run) {
        const int zBegin = int(int64_t(d.slices) * run / runs);
        const int zEnd = int(int64_t(d.slices) * (run + 1) / runs);
        if (dilate)
            filterSlices<true>(in.pointer(), out.pointer(), d, chords, radius, rz, zBegin, zEnd);
        else
            filterSlices<false>(in.pointer(), out.pointer(), d, chords, radius, rz, zBegin, zEnd);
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
        std::unique_ptr<MemImage> current = frame->mem()->clone();
        for (bool dilate : passes) {
            auto next = MemImage::createUninitialized(current->descriptor());
            visitTyped(*next, [&](auto &out) {
                using T = typename std::decay_t<decltype(out)>::ValueType;
                filter(static_cast<const TypedImage<T> &>(*current), out, size, dilate);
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
