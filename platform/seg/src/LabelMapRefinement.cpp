#include "RefinementBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapRefinement.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Seg {

namespace detail {

const RefinementBackend::Api *refinementBackend()
{
    const auto &found = SharedModule::openBackendOnce<RefinementBackend::Api>(
        reinterpret_cast<const void *>(&refinementBackend), RefinementBackend::kModuleFile,
        RefinementBackend::kEntryPoint, [](const Error &error) {
            QVX_LOG_ERROR("Seg", "The label-map refinement is unavailable: {}", error.message);
            return error;
        });
    return found ? *found : nullptr;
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

/// The box around the voxels of `value` inside `within` (a box of the frame); empty when there
/// are none.
Box boxOf(const uint8_t *labels, const int size[3], uint8_t value, const Box &within)
{
    Box found;
    int low[3] = {size[0], size[1], size[2]};
    int high[3] = {-1, -1, -1};
    const long voxels = long(within.upper[0] - within.lower[0] + 1)
                        * (within.upper[1] - within.lower[1] + 1)
                        * (within.upper[2] - within.lower[2] + 1);
#pragma omp parallel if (voxels >= kThreadedVoxels)
    {
        int l[3] = {size[0], size[1], size[2]};
        int h[3] = {-1, -1, -1};
#pragma omp for nowait schedule(static)
        for (int z = within.lower[2]; z <= within.upper[2]; ++z)
            for (int y = within.lower[1]; y <= within.upper[1]; ++y) {
                const uint8_t *row = labels + std::size_t(size[0]) * (y + std::size_t(size[1]) * z);
                const uint8_t *begin = row + within.lower[0];
                const uint8_t *end = row + within.upper[0] + 1;
                const uint8_t *first = std::find(begin, end, value);
                if (first == end)
                    continue;
                const uint8_t *last = end - 1;
                while (*last != value)
                    --last;
                l[0] = std::min(l[0], int(first - row));
                h[0] = std::max(h[0], int(last - row));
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

/// Boxes around the separate parts of the label, each grown by `margin` (not along z in a
/// single slice) and clipped to the frame, that do not overlap: the label's voxels are found
/// in bricks, bricks closer than the margins allow join one part, and parts whose boxes would
/// overlap are joined as well. Work on the parts then equals work on the whole frame, while
/// a label with stray specks far from its body costs the body's box and the specks' boxes.
std::vector<Box> partsOf(const uint8_t *labels, const int size[3], uint8_t value, int margin)
{
    const bool volume = size[2] > 1;
    const int brick[3] = {16, 16, volume ? 16 : 1};
    int bricks[3];
    for (int a = 0; a < 3; ++a)
        bricks[a] = (size[a] + brick[a] - 1) / brick[a];
    const auto brickIndex = [&](int bx, int by, int bz) {
        return std::size_t(bx)
               + std::size_t(bricks[0]) * (std::size_t(by) + std::size_t(bricks[1]) * bz);
    };
    std::vector<uint8_t> marked(std::size_t(bricks[0]) * bricks[1] * bricks[2], 0);
    const bool threaded = long(size[0]) * size[1] * size[2] >= kThreadedVoxels;
#pragma omp parallel for schedule(static) if (threaded)
    for (int bz = 0; bz < bricks[2]; ++bz)
        for (int z = bz * brick[2]; z < std::min(size[2], (bz + 1) * brick[2]); ++z)
            for (int y = 0; y < size[1]; ++y) {
                const uint8_t *row = labels + std::size_t(size[0]) * (y + std::size_t(size[1]) * z);
                for (int bx = 0; bx < bricks[0]; ++bx) {
                    uint8_t &mark = marked[brickIndex(bx, y / brick[1], bz)];
                    if (mark)
                        continue;
                    const uint8_t *begin = row + bx * brick[0];
                    const uint8_t *end = row + std::min(size[0], (bx + 1) * brick[0]);
                    if (std::find(begin, end, value) != end)
                        mark = 1;
                }
            }

    // Bricks within reach of each other form one part: grow the marks by the margin (in
    // bricks), then take the face-and-corner-connected groups of grown bricks.
    int reach[3];
    for (int a = 0; a < 3; ++a)
        reach[a] = (a == 2 && !volume) ? 0 : (margin + brick[a] - 1) / brick[a];
    std::vector<int> group(marked.size(), -1);
    std::vector<Box> parts;
    std::vector<int> stack;
    for (int bz = 0; bz < bricks[2]; ++bz)
        for (int by = 0; by < bricks[1]; ++by)
            for (int bx = 0; bx < bricks[0]; ++bx) {
                if (!marked[brickIndex(bx, by, bz)] || group[brickIndex(bx, by, bz)] >= 0)
                    continue;
                const int id = int(parts.size());
                Box box;
                for (int a = 0; a < 3; ++a) {
                    box.lower[a] = std::numeric_limits<int>::max();
                    box.upper[a] = -1;
                }
                group[brickIndex(bx, by, bz)] = id;
                stack.assign({bx, by, bz});
                while (!stack.empty()) {
                    const int cz = stack.back();
                    stack.pop_back();
                    const int cy = stack.back();
                    stack.pop_back();
                    const int cx = stack.back();
                    stack.pop_back();
                    const int c[3] = {cx, cy, cz};
                    for (int a = 0; a < 3; ++a) {
                        box.lower[a] = std::min(box.lower[a], c[a] * brick[a]);
                        box.upper[a]
                            = std::max(box.upper[a], std::min(size[a], (c[a] + 1) * brick[a]) - 1);
                    }
                    // Marked bricks whose grown ranges touch this one's.
                    const int span[3] = {2 * reach[0] + 1, 2 * reach[1] + 1, 2 * reach[2] + 1};
                    for (int nz = std::max(0, cz - span[2]);
                         nz <= std::min(bricks[2] - 1, cz + span[2]); ++nz)
                        for (int ny = std::max(0, cy - span[1]);
                             ny <= std::min(bricks[1] - 1, cy + span[1]); ++ny)
                            for (int nx = std::max(0, cx - span[0]);
                                 nx <= std::min(bricks[0] - 1, cx + span[0]); ++nx) {
                                const std::size_t n = brickIndex(nx, ny, nz);
                                if (marked[n] && group[n] < 0) {
                                    group[n] = id;
                                    stack.insert(stack.end(), {nx, ny, nz});
                                }
                            }
                }
                parts.push_back(box);
            }

    // The label's own box inside each part's bricks, grown by the margin.
    std::vector<Box> boxes;
    for (const Box &part : parts) {
        Box tight = boxOf(labels, size, value, part);
        if (tight.empty())
            continue;
        for (int a = 0; a < 3; ++a) {
            const int grow = (a == 2 && !volume) ? 0 : margin;
            tight.lower[a] = std::max(0, tight.lower[a] - grow);
            tight.upper[a] = std::min(size[a] - 1, tight.upper[a] + grow);
        }
        boxes.push_back(tight);
    }
    // Boxes that overlap are joined until none do.
    const auto overlap = [](const Box &a, const Box &b) {
        for (int k = 0; k < 3; ++k)
            if (a.upper[k] < b.lower[k] || b.upper[k] < a.lower[k])
                return false;
        return true;
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < boxes.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !joined; ++j)
                if (overlap(boxes[i], boxes[j])) {
                    for (int k = 0; k < 3; ++k) {
                        boxes[i].lower[k] = std::min(boxes[i].lower[k], boxes[j].lower[k]);
                        boxes[i].upper[k] = std::max(boxes[i].upper[k], boxes[j].upper[k]);
                    }
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    joined = true;
                }
    }
    return boxes;
}

/// The number of set voxels in the cube of half-size r around every voxel (outside the box
/// counts as not set): running sums along x in each row, then along y over whole rows and along
/// z over whole slices, so the inner loops run over contiguous memory.
std::vector<uint32_t> cubeCounts(const MaskBox &box, int r)
{
    const int nx = box.extent[0], ny = box.extent[1], nz = box.extent[2];
    const std::size_t row = std::size_t(nx), slice = row * std::size_t(ny);
    std::vector<uint32_t> along(box.count), counts(box.count);
    const bool threaded = long(box.count) >= kThreadedVoxels;
    // x: within each row.
#pragma omp parallel for schedule(static) if (threaded)
    for (long line = 0; line < long(ny) * nz; ++line) {
        const uint8_t *in = box.mask + row * std::size_t(line);
        uint32_t *out = along.data() + row * std::size_t(line);
        uint32_t sum = 0;
        for (int i = 0; i < std::min(r, nx); ++i)
            sum += in[i];
        for (int x = 0; x < nx; ++x) {
            if (x + r < nx)
                sum += in[x + r];
            out[x] = sum;
            if (x - r >= 0)
                sum -= in[x - r];
        }
    }
    // y: rows of each slice added and removed as a whole.
#pragma omp parallel for schedule(static) if (threaded)
    for (int z = 0; z < nz; ++z) {
        const uint32_t *in = along.data() + slice * std::size_t(z);
        uint32_t *out = counts.data() + slice * std::size_t(z);
        std::vector<uint32_t> sum(row, 0);
        for (int y = 0; y < std::min(r, ny); ++y)
            for (std::size_t x = 0; x < row; ++x)
                sum[x] += in[row * std::size_t(y) + x];
        for (int y = 0; y < ny; ++y) {
            if (y + r < ny)
                for (std::size_t x = 0; x < row; ++x)
                    sum[x] += in[row * std::size_t(y + r) + x];
            std::copy(sum.begin(), sum.end(), out + row * std::size_t(y));
            if (y - r >= 0)
                for (std::size_t x = 0; x < row; ++x)
                    sum[x] -= in[row * std::size_t(y - r) + x];
        }
    }
    if (box.dimensions < 3)
        return counts;
    // z: whole slices, each thread taking a band of rows through all slices.
    along.swap(counts);
#pragma omp parallel for schedule(static) if (threaded)
    for (int y = 0; y < ny; ++y) {
        std::vector<uint32_t> sum(row, 0);
        const std::size_t offset = row * std::size_t(y);
        for (int z = 0; z < std::min(r, nz); ++z)
            for (std::size_t x = 0; x < row; ++x)
                sum[x] += along[slice * std::size_t(z) + offset + x];
        for (int z = 0; z < nz; ++z) {
            if (z + r < nz)
                for (std::size_t x = 0; x < row; ++x)
                    sum[x] += along[slice * std::size_t(z + r) + offset + x];
            std::copy(sum.begin(), sum.end(),
                      counts.begin() + std::ptrdiff_t(slice * std::size_t(z) + offset));
            if (z - r >= 0)
                for (std::size_t x = 0; x < row; ++x)
                    sum[x] -= along[slice * std::size_t(z - r) + offset + x];
        }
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

namespace {

/// The binary mask of `value` in a box of the frame (x fastest).
void extract(const uint8_t *labels, const ImageDescriptor &d, const Box &box, uint8_t value,
             MaskBox &out, std::vector<uint8_t> &mask)
{
    out.dimensions = d.slices > 1 ? 3 : 2;
    for (int a = 0; a < 3; ++a)
        out.extent[a] = box.upper[a] - box.lower[a] + 1;
    const int ex = out.extent[0], ey = out.extent[1], ez = out.extent[2];
    out.count = std::size_t(ex) * ey * ez;
    mask.resize(out.count);
    out.mask = mask.data();
#pragma omp parallel for schedule(static) if (long(out.count) >= kThreadedVoxels)
    for (int z = 0; z < ez; ++z)
        for (int y = 0; y < ey; ++y) {
            const uint8_t *in = labels + std::size_t(box.lower[0])
                                + std::size_t(d.width)
                                      * (std::size_t(box.lower[1] + y)
                                         + std::size_t(d.height) * std::size_t(box.lower[2] + z));
            uint8_t *row = mask.data() + std::size_t(ex) * (y + std::size_t(ey) * z);
            for (int x = 0; x < ex; ++x)
                row[x] = in[x] == value ? 1 : 0;
        }
}

/// Writes the mask back into the box where the voxel's label is not locked: leaving voxels
/// become 0, joining ones take `value`. Returns the voxels changed.
std::size_t writeBack(SharedImage &target, const Box &box, const MaskBox &result, uint8_t value,
                      const std::array<bool, 256> &locked)
{
    const ImageDescriptor &d = target.descriptor();
    const Eigen::Vector3i lower(box.lower[0], box.lower[1], box.lower[2]);
    const Eigen::Vector3i upper(box.upper[0], box.upper[1], box.upper[2]);
    auto *labels = static_cast<uint8_t *>(target.mem(lower, upper)->rawPointer());
    const int ex = result.extent[0], ey = result.extent[1], ez = result.extent[2];
    const bool valueLocked = locked[value];
    std::size_t changed = 0;
#pragma omp parallel for schedule(static) reduction(+ : changed) if (long(result.count) >= kThreadedVoxels)
    for (int z = 0; z < ez; ++z)
        for (int y = 0; y < ey; ++y) {
            uint8_t *row = labels + std::size_t(box.lower[0])
                           + std::size_t(d.width)
                                 * (std::size_t(box.lower[1] + y)
                                    + std::size_t(d.height) * std::size_t(box.lower[2] + z));
            const uint8_t *in = result.mask + std::size_t(ex) * (y + std::size_t(ey) * z);
            for (int x = 0; x < ex; ++x) {
                const uint8_t current = row[x];
                if (in[x]) {
                    if (current != value && !locked[current]) {
                        row[x] = value;
                        ++changed;
                    }
                } else if (current == value && !valueLocked) {
                    row[x] = 0;
                    ++changed;
                }
            }
        }
    return changed;
}

}  // namespace

template <class Operation>
void LabelMapRefinement::run(int margin, Operation &&operation, bool write)
{
    m_changed = 0;
    m_changedFrames.clear();
    m_succeeded = true;
    const int last
        = m_lastExclusive < 0 ? m_labelMap.size() : std::min(m_lastExclusive, m_labelMap.size());
    std::vector<uint8_t> mask;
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
        std::size_t changed = 0;
        for (const Box &part : partsOf(labels, size, m_label, margin)) {
            Job job;
            job.frame = frame;
            job.image = m_image;
            for (int a = 0; a < 3; ++a)
                job.lower[a] = part.lower[a];
            extract(labels, d, part, m_label, job.box, mask);
            if (!operation(job)) {
                m_succeeded = false;
                continue;
            }
            if (write)
                changed += writeBack(*target, part, job.box, m_label, m_locked);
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
    const std::size_t smallest = std::max<std::size_t>(minSize.value_or(1), 1);
    if (!n) {
        run(0, [&](Job &job) { return api->keepComponents(job.box, 0, smallest); });
        return;
    }
    // The n largest of a frame may lie in different parts: rank the sizes of all parts first,
    // then keep in each part the components at least as large as the n-th (ties kept alike).
    std::map<int, std::vector<std::size_t>> sizes;
    run(
        0,
        [&](Job &job) {
            std::vector<std::size_t> found;
            if (!api->componentSizes(job.box, found))
                return false;
            std::vector<std::size_t> &all = sizes[job.frame];
            all.insert(all.end(), found.begin(), found.end());
            return true;
        },
        false);
    if (!m_succeeded)
        return;
    std::map<int, std::size_t> threshold;
    for (auto &[frame, all] : sizes) {
        std::sort(all.begin(), all.end(), std::greater<>());
        threshold[frame] = std::size_t(*n) <= all.size() ? all[std::size_t(*n) - 1] : 1;
    }
    run(0, [&](Job &job) {
        return api->keepComponents(job.box, 0, std::max(smallest, threshold[job.frame]));
    });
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

namespace {

/// Sets (or, with `clear`, clears) every voxel of `target` within `radius` voxels (Euclidean)
/// of a seed voxel, the seeds being the voxels of `seeds` (same box) that have a face neighbour
/// inside the box where `seeds` is 0, or none at all. Each output slice is written by one thread.
/// Returns false when the stamping would cost more than a distance map of the box.
bool stampBall(const MaskBox &seeds, uint8_t *target, int radius, bool clear)
{
    const int n[3] = {seeds.extent[0], seeds.extent[1], seeds.extent[2]};
    const int rz = seeds.dimensions == 3 ? radius : 0;
    const auto at = [&](int x, int y, int z) {
        return std::size_t(x) + std::size_t(n[0]) * (std::size_t(y) + std::size_t(n[1]) * z);
    };
    // Seeds on the border of their set, per slice.
    std::vector<std::vector<std::pair<int, int>>> border(static_cast<std::size_t>(n[2]));
    std::size_t borderCount = 0;
#pragma omp parallel for schedule(static) reduction(+ : borderCount) if (long(seeds.count) >= kThreadedVoxels)
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                if (!seeds.mask[at(x, y, z)])
                    continue;
                const bool inner = (x == 0 || seeds.mask[at(x - 1, y, z)])
                                   && (x == n[0] - 1 || seeds.mask[at(x + 1, y, z)])
                                   && (y == 0 || seeds.mask[at(x, y - 1, z)])
                                   && (y == n[1] - 1 || seeds.mask[at(x, y + 1, z)])
                                   && (z == 0 || seeds.mask[at(x, y, z - 1)])
                                   && (z == n[2] - 1 || seeds.mask[at(x, y, z + 1)]);
                if (!inner) {
                    border[std::size_t(z)].emplace_back(x, y);
                    ++borderCount;
                }
            }
    // Half-widths of the ball's rows: for (dz, dy), the dx with dx² + dy² + dz² <= r².
    const int side = 2 * radius + 1;
    const std::size_t ballSize = std::size_t(side) * side * (seeds.dimensions == 3 ? side : 1);
    if (double(borderCount) * double(ballSize) > 8.0 * double(seeds.count))
        return false;
    const uint8_t value = clear ? 0 : 1;
#pragma omp parallel for schedule(dynamic, 1) if (double(borderCount) * double(ballSize)           \
                                                  >= double(kThreadedVoxels))
    for (int z = 0; z < n[2]; ++z)
        for (int dz = -rz; dz <= rz; ++dz) {
            const int sz = z - dz;
            if (sz < 0 || sz >= n[2])
                continue;
            for (const auto &[sx, sy] : border[std::size_t(sz)])
                for (int dy = -radius; dy <= radius; ++dy) {
                    const int y = sy + dy;
                    const int rest = radius * radius - dy * dy - dz * dz;
                    if (y < 0 || y >= n[1] || rest < 0)
                        continue;
                    const int dx = int(std::sqrt(double(rest)));
                    const int x0 = std::max(sx - dx, 0), x1 = std::min(sx + dx, n[0] - 1);
                    std::fill(target + at(x0, y, z), target + at(x1, y, z) + 1, value);
                }
        }
    return true;
}

}  // namespace

void LabelMapRefinement::dilate(int size)
{
    const auto *api = detail::refinementBackend();
    size = std::max(size, 0);
    const float reach = float(size) * float(size);
    run(size, [&](Job &job) {
        // Small balls are stamped around the label's border; larger ones come from its
        // distance map.
        std::vector<uint8_t> grown(job.box.mask, job.box.mask + job.box.count);
        if (stampBall(job.box, grown.data(), size, false)) {
            std::copy(grown.begin(), grown.end(), job.box.mask);
            return true;
        }
        std::vector<float> distance(job.box.count);
        if (!api || !api->squaredDistanceToMask(job.box, distance.data()))
            return false;
        for (std::size_t i = 0; i < job.box.count; ++i)
            job.box.mask[i] = distance[i] <= reach ? 1 : 0;
        return true;
    });
}

void LabelMapRefinement::erode(int size)
{
    const auto *api = detail::refinementBackend();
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
        if (stampBall(complement, job.box.mask, size, true))
            return true;
        std::vector<float> distance(job.box.count);
        if (!api || !api->squaredDistanceToMask(complement, distance.data()))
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
        // The band: voxels within reach of the border on either side. Stamped balls mark the
        // label grown and the outside grown; without them (large reach) the distance maps do.
        std::vector<uint8_t> outside(box.count);
        for (std::size_t i = 0; i < box.count; ++i)
            outside[i] = box.mask[i] ? 0 : 1;
        MaskBox complement = box;
        complement.mask = outside.data();
        std::vector<uint8_t> grown(box.mask, box.mask + box.count);
        std::vector<uint8_t> outsideGrown(outside);
        if (!stampBall(box, grown.data(), size, false)
            || !stampBall(complement, outsideGrown.data(), size, false)) {
            std::vector<float> toLabel(box.count), toOutside(box.count);
            if (!api->squaredDistanceToMask(box, toLabel.data())
                || !api->squaredDistanceToMask(complement, toOutside.data()))
                return false;
            for (std::size_t i = 0; i < box.count; ++i) {
                grown[i] = toLabel[i] <= reach ? 1 : 0;
                outsideGrown[i] = toOutside[i] <= reach ? 1 : 0;
            }
        }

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
                    if (!(inside ? outsideGrown[i] : grown[i]))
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
