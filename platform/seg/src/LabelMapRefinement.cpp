#include "RefinementBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapRefinement.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Seg {

namespace detail {

const RefinementBackend::Api *refinementBackend()
{
    static const RefinementBackend::Api *const api = []() -> const RefinementBackend::Api * {
        std::string reason;
        const auto *found = SharedModule::openBackend<RefinementBackend::Api>(
            reinterpret_cast<const void *>(&refinementBackend), RefinementBackend::kModuleFile,
            RefinementBackend::kEntryPoint, reason);
        if (!found)
            QVX_LOG_ERROR("Seg", "The label-map refinement is unavailable: {}", reason);
        return found;
    }();
    return api;
}

}  // namespace detail

namespace {

using detail::MaskBox;

// Below this many voxels the loops stay on the calling thread.
constexpr long kThreadedVoxels = 1L << 18;

struct Box
{
    int lower[3] = {0, 0, 0};
    int upper[3] = {-1, -1, -1};
    bool empty() const { return upper[0] < lower[0]; }
};

/// The box around the voxels of `value`; empty when there are none.
Box boxOf(const uint8_t *labels, const int size[3], uint8_t value)
{
    Box found;
    int low[3] = {size[0], size[1], size[2]};
    int high[3] = {-1, -1, -1};
    const bool threaded = long(size[0]) * size[1] * size[2] >= kThreadedVoxels;
#pragma omp parallel if (threaded)
    {
        int l[3] = {size[0], size[1], size[2]};
        int h[3] = {-1, -1, -1};
#pragma omp for nowait schedule(static)
        for (int z = 0; z < size[2]; ++z)
            for (int y = 0; y < size[1]; ++y) {
                const uint8_t *row = labels + std::size_t(size[0]) * (y + std::size_t(size[1]) * z);
                const uint8_t *first = std::find(row, row + size[0], value);
                if (first == row + size[0])
                    continue;
                int last = size[0] - 1;
                while (row[last] != value)
                    --last;
                l[0] = std::min(l[0], int(first - row));
                h[0] = std::max(h[0], last);
                l[1] = std::min(l[1], y);
                h[1] = std::max(h[1], y);
                l[2] = std::min(l[2], z);
                h[2] = std::max(h[2], z);
            }
#pragma omp critical
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], l[a]);
            high[a] = std::max(high[a], h[a]);
        }
    }
    if (high[0] < 0)
        return found;
    for (int a = 0; a < 3; ++a) {
        found.lower[a] = low[a];
        found.upper[a] = high[a];
    }
    return found;
}

/// The number of set voxels in the cube of half-size r around every voxel (outside the box
/// counts as not set), in three running-sum passes.
std::vector<uint32_t> cubeCounts(const MaskBox &box, int r)
{
    const int n[3] = {box.extent[0], box.extent[1], box.extent[2]};
    std::vector<uint32_t> counts(box.mask, box.mask + box.count);
    std::vector<uint32_t> scratch(box.count);
    const std::size_t stride[3] = {1, std::size_t(n[0]), std::size_t(n[0]) * n[1]};
    for (int axis = 0; axis < box.dimensions; ++axis) {
        const int length = n[axis];
        const int other1 = axis == 0 ? 1 : 0;
        const int other2 = axis == 2 ? 1 : 2;
        const long lines = long(n[other1]) * n[other2];
#pragma omp parallel for schedule(static) if (long(box.count) >= kThreadedVoxels)
        for (long line = 0; line < lines; ++line) {
            const std::size_t base = std::size_t(line % n[other1]) * stride[other1]
                                     + std::size_t(line / n[other1]) * stride[other2];
            const std::size_t step = stride[axis];
            uint32_t sum = 0;
            for (int i = 0; i < std::min(r, length); ++i)
                sum += counts[base + std::size_t(i) * step];
            for (int i = 0; i < length; ++i) {
                if (i + r < length)
                    sum += counts[base + std::size_t(i + r) * step];
                scratch[base + std::size_t(i) * step] = sum;
                if (i - r >= 0)
                    sum -= counts[base + std::size_t(i - r) * step];
            }
        }
        counts.swap(scratch);
    }
    return counts;
}

}  // namespace

struct LabelMapRefinement::Job
{
    MaskBox box;
    int lower[3];
    int frame;
    const SharedImageSet *image;
};

LabelMapRefinement::LabelMapRefinement(const SharedImageSet *image, SharedImageSet &labelMap)
    : m_image(image)
    , m_labelMap(labelMap)
{
}

void LabelMapRefinement::lockLabel(uint8_t value, bool locked)
{
    m_locked[value] = locked;
}

void LabelMapRefinement::setAffectedLabel(uint8_t value)
{
    m_label = value;
}

void LabelMapRefinement::setAffectedFrames(int first, int lastExclusive)
{
    m_first = first;
    m_lastExclusive = lastExclusive;
}

template <class Operation> void LabelMapRefinement::run(int margin, Operation &&operation)
{
    m_changed = 0;
    m_changedFrames.clear();
    m_succeeded = true;
    const int last
        = m_lastExclusive < 0 ? m_labelMap.size() : std::min(m_lastExclusive, m_labelMap.size());
    for (int frame = std::max(0, m_first); frame < last; ++frame) {
        SharedImage *target = m_labelMap.get(frame);
        if (!target || target->descriptor().pixelType != PixelType::UInt8
            || target->descriptor().channels != 1) {
            m_succeeded = false;
            continue;
        }
        const ImageDescriptor &d = target->descriptor();
        const int size[3] = {d.width, d.height, d.slices};
        const auto *labels
            = static_cast<const uint8_t *>(std::as_const(*target).mem()->rawPointer());
        const Box around = boxOf(labels, size, m_label);
        if (around.empty())
            continue;
        Job job;
        job.frame = frame;
        job.image = m_image;
        job.box.dimensions = d.slices > 1 ? 3 : 2;
        for (int a = 0; a < 3; ++a) {
            const int reach = (a == 2 && d.slices == 1) ? 0 : margin;
            job.lower[a] = std::max(0, around.lower[a] - reach);
            job.box.extent[a] = std::min(size[a] - 1, around.upper[a] + reach) - job.lower[a] + 1;
        }
        const int ex = job.box.extent[0], ey = job.box.extent[1], ez = job.box.extent[2];
        job.box.count = std::size_t(ex) * ey * ez;
        std::vector<uint8_t> mask(job.box.count);
        job.box.mask = mask.data();
        const auto sourceIndex = [&](int x, int y, int z) {
            return std::size_t(job.lower[0] + x)
                   + std::size_t(d.width)
                         * (std::size_t(job.lower[1] + y)
                            + std::size_t(d.height) * std::size_t(job.lower[2] + z));
        };
        const bool threaded = long(job.box.count) >= kThreadedVoxels;
#pragma omp parallel for schedule(static) if (threaded)
        for (int z = 0; z < ez; ++z)
            for (int y = 0; y < ey; ++y) {
                const uint8_t *in = labels + sourceIndex(0, y, z);
                uint8_t *out = mask.data() + std::size_t(ex) * (y + std::size_t(ey) * z);
                for (int x = 0; x < ex; ++x)
                    out[x] = in[x] == m_label ? 1 : 0;
            }
        if (!operation(job)) {
            m_succeeded = false;
            continue;
        }
        // Write back where the voxel's label is not locked.
        const Eigen::Vector3i lower(job.lower[0], job.lower[1], job.lower[2]);
        const Eigen::Vector3i upper = lower + Eigen::Vector3i(ex - 1, ey - 1, ez - 1);
        auto *write = static_cast<uint8_t *>(target->mem(lower, upper)->rawPointer());
        std::size_t changed = 0;
        const uint8_t label = m_label;
        const bool labelLocked = m_locked[label];
#pragma omp parallel for schedule(static) reduction(+ : changed) if (threaded)
        for (int z = 0; z < ez; ++z)
            for (int y = 0; y < ey; ++y) {
                uint8_t *row = write + sourceIndex(0, y, z);
                const uint8_t *result = mask.data() + std::size_t(ex) * (y + std::size_t(ey) * z);
                for (int x = 0; x < ex; ++x) {
                    const uint8_t current = row[x];
                    if (result[x]) {
                        if (current != label && !m_locked[current]) {
                            row[x] = label;
                            ++changed;
                        }
                    } else if (current == label && !labelLocked) {
                        row[x] = 0;
                        ++changed;
                    }
                }
            }
        m_changed += changed;
        if (changed)
            m_changedFrames.push_back(frame);
    }
}

void LabelMapRefinement::keepNLargestComponents(int n)
{
    removeSmallComponents(std::max(n, 1), std::nullopt);
}

void LabelMapRefinement::removeSmallComponents(std::optional<int> n,
                                               std::optional<std::size_t> minSize)
{
    const auto *api = detail::refinementBackend();
    if (!api) {
        m_succeeded = false;
        return;
    }
    const int count = n.value_or(0);
    const std::size_t smallest = std::max<std::size_t>(minSize.value_or(1), 1);
    run(0, [&](Job &job) { return api->keepComponents(job.box, count, smallest); });
}

void LabelMapRefinement::fillHoles()
{
    const auto *api = detail::refinementBackend();
    if (!api) {
        m_succeeded = false;
        return;
    }
    // One voxel of background around the label, so that the outside reaches the box border.
    run(1, [&](Job &job) { return api->fillHoles(job.box); });
}

void LabelMapRefinement::dilate(int size)
{
    const auto *api = detail::refinementBackend();
    if (!api) {
        m_succeeded = false;
        return;
    }
    size = std::max(size, 0);
    const float reach = float(size) * float(size);
    run(size, [&](Job &job) {
        std::vector<float> distance(job.box.count);
        if (!api->squaredDistanceToMask(job.box, distance.data()))
            return false;
        for (std::size_t i = 0; i < job.box.count; ++i)
            job.box.mask[i] = distance[i] <= reach ? 1 : 0;
        return true;
    });
}

void LabelMapRefinement::erode(int size)
{
    const auto *api = detail::refinementBackend();
    if (!api) {
        m_succeeded = false;
        return;
    }
    size = std::max(size, 0);
    const float reach = float(size) * float(size);
    run(1, [&](Job &job) {
        // The dual of dilating the outside: the box holds a ring of outside around the label
        // except where the label meets the image's border, which thus does not erode it.
        std::vector<uint8_t> outside(job.box.count);
        for (std::size_t i = 0; i < job.box.count; ++i)
            outside[i] = job.box.mask[i] ? 0 : 1;
        MaskBox complement = job.box;
        complement.mask = outside.data();
        std::vector<float> distance(job.box.count);
        if (!api->squaredDistanceToMask(complement, distance.data()))
            return false;
        for (std::size_t i = 0; i < job.box.count; ++i)
            job.box.mask[i] = distance[i] > reach ? 1 : 0;
        return true;
    });
}

void LabelMapRefinement::smooth(int size, SmoothingMode mode)
{
    size = std::max(size, 1);
    if (mode == Median) {
        // The majority of a cube never reaches a voxel outside the label's box.
        run(0, [&](Job &job) {
            const std::vector<uint32_t> counts = cubeCounts(job.box, size);
            const int side = 2 * size + 1;
            const uint64_t cube = uint64_t(side) * side * (job.box.dimensions == 3 ? side : 1);
            for (std::size_t i = 0; i < job.box.count; ++i)
                job.box.mask[i] = 2 * uint64_t(counts[i]) > cube ? 1 : 0;
            return true;
        });
        return;
    }
    const auto *api = detail::refinementBackend();
    if (!api) {
        m_succeeded = false;
        return;
    }
    const double sigma = size;
    run(int(std::ceil(3.0 * sigma)) + 1,
        [&](Job &job) { return api->gaussianThreshold(job.box, sigma); });
}

void LabelMapRefinement::imageBasedRefinement(int size)
{
    const auto *api = detail::refinementBackend();
    if (!api || !m_image) {
        m_succeeded = false;
        if (!m_image)
            QVX_LOG_WARN("Seg", "Image-based refinement needs an image");
        return;
    }
    size = std::max(size, 1);
    const float reach = float(size) * float(size);
    run(size, [&](Job &job) {
        const SharedImage *frame = m_image->get(job.frame);
        if (!frame)
            return false;
        const ImageDescriptor &d = frame->descriptor();
        const MaskBox &box = job.box;
        if (d.width < job.lower[0] + box.extent[0] || d.height < job.lower[1] + box.extent[1]
            || d.slices < job.lower[2] + box.extent[2])
            return false;
        std::vector<uint8_t> outside(box.count);
        for (std::size_t i = 0; i < box.count; ++i)
            outside[i] = box.mask[i] ? 0 : 1;
        MaskBox complement = box;
        complement.mask = outside.data();
        std::vector<float> toLabel(box.count), toOutside(box.count);
        if (!api->squaredDistanceToMask(box, toLabel.data())
            || !api->squaredDistanceToMask(complement, toOutside.data()))
            return false;

        // The band: voxels within reach of the border on either side, with their intensity.
        const MemImage &intensities = *frame->mem();
        std::vector<std::size_t> band;
        std::vector<double> values;
        double sum[2] = {0, 0}, squares[2] = {0, 0};
        std::size_t count[2] = {0, 0};
        for (int z = 0; z < box.extent[2]; ++z)
            for (int y = 0; y < box.extent[1]; ++y)
                for (int x = 0; x < box.extent[0]; ++x) {
                    const std::size_t i
                        = std::size_t(x)
                          + std::size_t(box.extent[0]) * (y + std::size_t(box.extent[1]) * z);
                    const bool inside = box.mask[i] != 0;
                    if ((inside ? toOutside[i] : toLabel[i]) > reach)
                        continue;
                    const double v = intensities.valueAt(job.lower[0] + x, job.lower[1] + y,
                                                         job.lower[2] + z, 0);
                    band.push_back(i);
                    values.push_back(v);
                    sum[inside] += v;
                    squares[inside] += v * v;
                    ++count[inside];
                }
        if (count[0] == 0 || count[1] == 0)
            return true;
        double mean[2], deviation[2];
        for (int k = 0; k < 2; ++k) {
            mean[k] = sum[k] / double(count[k]);
            const double variance
                = std::max(0.0, squares[k] / double(count[k]) - mean[k] * mean[k]);
            deviation[k] = std::max(std::sqrt(variance), 1e-6 * (1.0 + std::abs(mean[k])));
        }
        for (std::size_t k = 0; k < band.size(); ++k) {
            const double fromLabel = std::abs(values[k] - mean[1]) / deviation[1];
            const double fromOutside = std::abs(values[k] - mean[0]) / deviation[0];
            box.mask[band[k]] = fromLabel < fromOutside ? 1 : 0;
        }
        return true;
    });
}

}  // namespace Quarvex::Seg
