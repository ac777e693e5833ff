#include "WatershedFlood.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace Quarvex::Seg::detail {

namespace {

/// Gradient levels of the flooding queue: 12 bits of a square-root scale are finer than the
/// steps a brush seed can tell apart, and keep the queue's buckets few.
constexpr int kLevels = 4096;
/// Queue entries per block of the flooding queue.
constexpr std::size_t kBlockEntries = 1022;
/// Label of the one-voxel frame around the box: never flooded, never floods.
constexpr uint8_t kFrame = 255;
/// Voxels flooded between two looks at the abort flag and the progress.
constexpr std::size_t kPollEvery = 1 << 16;
/// Shares of the two phases in the reported progress.
constexpr double kGradientShare = 0.4;

/// One row of the box in single precision: `count` voxels from x0, first channel.
using RowLoader = void (*)(const MemImage &, int x0, int y, int z, int count, float *out);

template <class T> void loadTypedRow(const MemImage &m, int x0, int y, int z, int count, float *out)
{
    const auto *p = static_cast<const T *>(m.rawPointer());
    const std::size_t step = std::size_t(m.descriptor().channels);
    std::size_t i = m.index(x0, y, z, 0);
    for (int k = 0; k < count; ++k, i += step)
        out[k] = float(p[i]);
}

void loadAnyRow(const MemImage &m, int x0, int y, int z, int count, float *out)
{
    const std::size_t step = std::size_t(m.descriptor().channels);
    std::size_t i = m.index(x0, y, z, 0);
    for (int k = 0; k < count; ++k, i += step)
        out[k] = float(m.valueAtIndex(i));
}

RowLoader rowLoader(PixelType type)
{
    switch (type) {
    case PixelType::Int8:
        return &loadTypedRow<int8_t>;
    case PixelType::UInt8:
        return &loadTypedRow<uint8_t>;
    case PixelType::Int16:
        return &loadTypedRow<int16_t>;
    case PixelType::UInt16:
        return &loadTypedRow<uint16_t>;
    case PixelType::Int32:
        return &loadTypedRow<int32_t>;
    case PixelType::UInt32:
        return &loadTypedRow<uint32_t>;
    case PixelType::Float:
        return &loadTypedRow<float>;
    case PixelType::Double:
        return &loadTypedRow<double>;
    default:
        return &loadAnyRow;  // half floats go through the element conversion
    }
}

/// A normalised Gaussian of standard deviation `sigma` voxels, radius 3 sigma; {1} when it
/// would not change the image.
std::vector<float> gaussian(double sigma)
{
    if (sigma < 0.25)
        return {1.0f};
    const int radius = std::min(48, int(std::ceil(3.0 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-0.5 * double(i * i) / (sigma * sigma));
        k[std::size_t(i + radius)] = float(w);
        sum += w;
    }
    for (float &w : k)
        w = float(double(w) / sum);
    return k;
}

/// The box's slices smoothed in x and y, then in z, made one at a time as the gradient walks
/// through z: only a few slices are held at once.
class SmoothedSlices
{
public:
    SmoothedSlices(const FloodJob &job, RowLoader load, const Eigen::Vector3d &spacing)
        : m_job(job)
        , m_mem(*job.image->mem())
        , m_load(load)
        , m_ex(job.extent.x())
        , m_ey(job.extent.y())
        , m_ez(job.extent.z())
        , m_kx(gaussian(job.sigmaMM / spacing.x()))
        , m_ky(gaussian(job.sigmaMM / spacing.y()))
        , m_kz(m_ez > 1 ? gaussian(job.sigmaMM / spacing.z()) : std::vector<float>{1.0f})
    {
    }

    /// Slice z of the box (clamped), smoothed along all three axes.
    const float *slice(int z) { return cached(m_smoothed, std::clamp(z, 0, m_ez - 1), 3, true); }

private:
    struct Entry
    {
        int z = -1;
        std::vector<float> pixels;
    };

    const float *cached(std::vector<Entry> &cache, int z, std::size_t keep, bool inZ)
    {
        for (Entry &e : cache)
            if (e.z == z)
                return e.pixels.data();
        if (cache.size() < keep)
            cache.emplace_back();
        auto oldest = std::min_element(cache.begin(), cache.end(),
                                       [](const Entry &a, const Entry &b) { return a.z < b.z; });
        oldest->z = z;
        oldest->pixels.resize(std::size_t(m_ex) * std::size_t(m_ey));
        if (inZ)
            smoothInZ(z, oldest->pixels.data());
        else
            smoothInPlane(z, oldest->pixels.data());
        // smoothInZ may have filled the plane cache, but never this one: the entry is valid.
        return oldest->pixels.data();
    }

    const float *planeSlice(int z)
    {
        return cached(m_planes, std::clamp(z, 0, m_ez - 1), m_kz.size() + 1, false);
    }

    void smoothInZ(int z, float *out)
    {
        const int r = int(m_kz.size() / 2);
        const std::size_t n = std::size_t(m_ex) * std::size_t(m_ey);
        std::fill(out, out + n, 0.0f);
        for (int k = -r; k <= r; ++k) {
            const float w = m_kz[std::size_t(k + r)];
            const float *in = planeSlice(z + k);
            for (std::size_t i = 0; i < n; ++i)
                out[i] += w * in[i];
        }
    }

    void smoothInPlane(int z, float *out)
    {
        const int rx = int(m_kx.size() / 2);
        const int ry = int(m_ky.size() / 2);
        m_rows.resize(std::size_t(m_ex) * std::size_t(m_ey));
        m_row.resize(std::size_t(m_ex));
        std::vector<float> &row = m_row;
        const int x0 = m_job.offset.x(), y0 = m_job.offset.y(), zz = m_job.offset.z() + z;
        for (int y = 0; y < m_ey; ++y) {
            m_load(m_mem, x0, y0 + y, zz, m_ex, row.data());
            float *smoothed = m_rows.data() + std::size_t(y) * std::size_t(m_ex);
            for (int x = 0; x < m_ex; ++x) {
                float sum = 0.0f;
                for (int k = -rx; k <= rx; ++k)
                    sum += m_kx[std::size_t(k + rx)]
                           * row[std::size_t(std::clamp(x + k, 0, m_ex - 1))];
                smoothed[x] = sum;
            }
        }
        for (int y = 0; y < m_ey; ++y) {
            float *o = out + std::size_t(y) * std::size_t(m_ex);
            std::fill(o, o + m_ex, 0.0f);
            for (int k = -ry; k <= ry; ++k) {
                const float w = m_ky[std::size_t(k + ry)];
                const float *in = m_rows.data()
                                  + std::size_t(std::clamp(y + k, 0, m_ey - 1)) * std::size_t(m_ex);
                for (int x = 0; x < m_ex; ++x)
                    o[x] += w * in[x];
            }
        }
    }

    const FloodJob &m_job;
    const MemImage &m_mem;
    RowLoader m_load;
    int m_ex, m_ey, m_ez;
    std::vector<float> m_kx, m_ky, m_kz;
    std::vector<float> m_row;
    std::vector<float> m_rows;
    std::vector<Entry> m_planes;
    std::vector<Entry> m_smoothed;
};

/// The range of the box's values (first channel), for the gradient's quantisation.
std::pair<float, float> valueRange(const FloodJob &job, RowLoader load)
{
    const MemImage &mem = *job.image->mem();
    const int ex = job.extent.x(), ey = job.extent.y(), ez = job.extent.z();
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi) if (ez > 4)
    for (int z = 0; z < ez; ++z) {
        std::vector<float> row(static_cast<std::size_t>(ex));
        for (int y = 0; y < ey; ++y) {
            load(mem, job.offset.x(), job.offset.y() + y, job.offset.z() + z, ex, row.data());
            for (float v : row) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    return {lo, hi};
}

/// One slice of gradient levels: central differences of the smoothed values (one-sided at the
/// box's faces), as the square root of the share of `1 / scale`. `out` is the slice in the
/// framed layout (rows of width + 2, the box starting at row 1, column 1).
void gradientSlice(SmoothedSlices &smoothed, int z, const Eigen::Vector3i &extent,
                   const Eigen::Vector3d &spacing, double scale, uint16_t *out)
{
    const int ex = extent.x(), ey = extent.y(), ez = extent.z();
    const float *below = smoothed.slice(z - 1);
    const float *here = smoothed.slice(z);
    const float *above = smoothed.slice(z + 1);
    const double dz
        = ez > 1 ? double(std::min(z + 1, ez - 1) - std::max(z - 1, 0)) * spacing.z() : 0.0;
    const std::size_t width = std::size_t(ex);
    for (int y = 0; y < ey; ++y) {
        const int ym = std::max(y - 1, 0), yp = std::min(y + 1, ey - 1);
        const double dy = double(yp - ym) * spacing.y();
        const std::size_t row = std::size_t(y) * width;
        for (int x = 0; x < ex; ++x) {
            const int xm = std::max(x - 1, 0), xp = std::min(x + 1, ex - 1);
            const double dx = double(xp - xm) * spacing.x();
            const std::size_t i = row + std::size_t(x);
            const double gx
                = dx > 0.0 ? double(here[row + std::size_t(xp)] - here[row + std::size_t(xm)]) / dx
                           : 0.0;
            const double gy = dy > 0.0 ? double(here[std::size_t(yp) * width + std::size_t(x)]
                                                - here[std::size_t(ym) * width + std::size_t(x)])
                                             / dy
                                       : 0.0;
            const double gz = dz > 0.0 ? double(above[i] - below[i]) / dz : 0.0;
            const double share = std::min(1.0, std::sqrt(gx * gx + gy * gy + gz * gz) * scale);
            out[(std::size_t(y) + 1) * (width + 2) + std::size_t(x) + 1]
                = uint16_t(std::sqrt(share) * (kLevels - 1) + 0.5);
        }
    }
}

/// The gradient magnitude of the smoothed box as levels, in the framed layout (a voxel of frame
/// on every side). The mapping is monotonic (a square root of the share of the largest possible
/// gradient, which keeps fine steps where tissue lies). False when aborted.
bool gradientLevels(const FloodJob &job, std::unique_ptr<uint16_t[]> &levels,
                    const std::function<void(double)> &progress)
{
    const int ex = job.extent.x(), ey = job.extent.y(), ez = job.extent.z();
    const Eigen::Vector3d spacing = job.image->descriptor().spacing.cwiseMax(1e-6);
    const RowLoader load = rowLoader(job.image->mem()->descriptor().pixelType);
    const auto [lo, hi] = valueRange(job, load);
    // No central difference of the smoothed values exceeds the range over one voxel.
    const double largest = std::sqrt(3.0) * double(hi - lo) / spacing.minCoeff();
    const double scale = largest > 0.0 ? 1.0 / largest : 0.0;
    const std::size_t framedPlane = (std::size_t(ex) + 2) * (std::size_t(ey) + 2);
    // The frame's levels are never read: only the box's are written.
    levels.reset(new uint16_t[framedPlane * (std::size_t(ez) + 2)]);
    std::atomic<int> slicesDone{0};
    std::atomic<bool> aborted{false};
    // Each thread walks its own run of slices with its own smoothed slices: one parallel region,
    // no barrier per slice (which costs dearly on a busy machine).
#pragma omp parallel if (ez > 8)
    {
        int thread = 0, threads = 1;
#ifdef _OPENMP
        thread = omp_get_thread_num();
        threads = omp_get_num_threads();
#endif
        const int first = int(int64_t(ez) * thread / threads);
        const int last = int(int64_t(ez) * (thread + 1) / threads);
        SmoothedSlices smoothed(job, load, spacing);
        for (int z = first; z < last && !aborted.load(std::memory_order_relaxed); ++z) {
            if (job.abort->load(std::memory_order_relaxed)) {
                aborted = true;
                break;
            }
            gradientSlice(smoothed, z, job.extent, spacing, scale,
                          levels.get() + framedPlane * (std::size_t(z) + 1));
            const int done = ++slicesDone;
            if (thread == 0)
                progress(kGradientShare * double(done) / double(ez));
        }
    }
    if (aborted)
        return false;
    progress(kGradientShare);
    return true;
}

/// The flooding queue: one FIFO of voxels per level, in blocks of a shared pool, so that the
/// queue's memory follows the voxels waiting in it and drained blocks serve again.
class LevelQueue
{
public:
    LevelQueue()
        : m_buckets(kLevels)
    {
    }

    void push(int level, uint32_t voxel)
    {
        Bucket &b = m_buckets[std::size_t(level)];
        if (!b.tail || b.tailCount == kBlockEntries) {
            Block *block = allocate();
            if (b.tail)
                b.tail->next = block;
            else
                b.head = block;
            b.tail = block;
            b.tailCount = 0;
        }
        b.tail->items[b.tailCount++] = voxel;
    }

    /// The next voxel of `level`, or false when its FIFO is empty.
    bool pop(int level, uint32_t &voxel)
    {
        Bucket &b = m_buckets[std::size_t(level)];
        if (!b.head)
            return false;
        if (b.head == b.tail && b.headPos == b.tailCount) {
            release(b.head);
            b = Bucket();
            return false;
        }
        if (b.headPos == kBlockEntries) {
            Block *drained = b.head;
            b.head = drained->next;
            b.headPos = 0;
            release(drained);
        }
        voxel = b.head->items[b.headPos++];
        return true;
    }

private:
    struct Block
    {
        Block *next;
        uint32_t items[kBlockEntries];
    };
    static constexpr std::size_t kChunkBlocks = 64;
    struct Bucket
    {
        Block *head = nullptr;
        Block *tail = nullptr;
        std::size_t headPos = 0;
        std::size_t tailCount = 0;
    };

    Block *allocate()
    {
        if (m_free.empty()) {
            // Blocks come in chunks, uninitialised: only what is pushed is written.
            m_chunks.emplace_back(new Block[kChunkBlocks]);
            for (std::size_t i = kChunkBlocks; i-- > 0;)
                m_free.push_back(&m_chunks.back()[i]);
        }
        Block *block = m_free.back();
        m_free.pop_back();
        block->next = nullptr;
        return block;
    }
    void release(Block *block) { m_free.push_back(block); }

    std::vector<Bucket> m_buckets;
    std::vector<std::unique_ptr<Block[]>> m_chunks;
    std::vector<Block *> m_free;
};

}  // namespace

FloodOutcome flood(FloodJob &job, const std::function<void(double)> &progress)
{
    const int ex = job.extent.x(), ey = job.extent.y(), ez = job.extent.z();
    const std::size_t n = std::size_t(ex) * std::size_t(ey) * std::size_t(ez);
    const std::size_t fx = std::size_t(ex) + 2, fy = std::size_t(ey) + 2, fz = std::size_t(ez) + 2;
    const std::size_t framed = fx * fy * fz;
    if (!job.image || !job.image->mem() || ex < 1 || ey < 1 || ez < 1 || job.labels.size() != n
        || framed >= std::numeric_limits<uint32_t>::max())
        return FloodOutcome::Failed;

    int reported = -1;
    const auto report = [&](double share) {
        const int percent = int(share * 100.0);
        if (percent != reported) {
            reported = percent;
            progress(share);
        }
    };

    std::unique_ptr<uint16_t[]> level;
    if (!gradientLevels(job, level, report))
        return FloodOutcome::Aborted;

    // The labels in the framed layout: the frame needs no bounds checks while flooding.
    std::vector<uint8_t> labels(framed, kFrame);
    for (std::size_t z = 0; z < std::size_t(ez); ++z)
        for (std::size_t y = 0; y < std::size_t(ey); ++y) {
            const uint8_t *in = job.labels.data() + (z * std::size_t(ey) + y) * std::size_t(ex);
            std::copy(in, in + ex, labels.data() + ((z + 1) * fy + y + 1) * fx + 1);
        }
    std::vector<uint8_t>().swap(job.labels);

    const std::ptrdiff_t neighbours[6] = {-1,
                                          1,
                                          -std::ptrdiff_t(fx),
                                          std::ptrdiff_t(fx),
                                          -std::ptrdiff_t(fx * fy),
                                          std::ptrdiff_t(fx * fy)};
    LevelQueue queue;
    uint8_t *l = labels.data();
    const uint16_t *g = level.get();
    const auto visit = [&](uint32_t p, int current) {
        const uint8_t label = l[p];
        for (const std::ptrdiff_t d : neighbours) {
            const uint32_t q = uint32_t(std::ptrdiff_t(p) + d);
            if (l[q] != 0)
                continue;
            l[q] = label;
            queue.push(std::max<int>(g[q], current), q);
        }
    };

    // The seeds' borders start the flood; they are listed first, as visiting them labels voxels
    // the scan has not reached yet.
    std::size_t flooded = 0;
    std::vector<uint32_t> borders;
    for (std::size_t p = 0; p < framed; ++p) {
        if (l[p] == 0 || l[p] == kFrame)
            continue;
        ++flooded;
        for (const std::ptrdiff_t d : neighbours)
            if (l[std::ptrdiff_t(p) + d] == 0) {
                borders.push_back(uint32_t(p));
                break;
            }
    }
    for (uint32_t p : borders)
        visit(p, 0);
    std::vector<uint32_t>().swap(borders);

    std::size_t sincePoll = 0;
    for (int current = 0; current < kLevels; ++current) {
        uint32_t p = 0;
        // Voxels reached below the current level join its FIFO while it is drained.
        while (queue.pop(current, p)) {
            visit(p, current);
            ++flooded;
            if (++sincePoll == kPollEvery) {
                sincePoll = 0;
                if (job.abort->load(std::memory_order_relaxed))
                    return FloodOutcome::Aborted;
                report(kGradientShare + (1.0 - kGradientShare) * double(flooded) / double(n));
            }
        }
    }
    level.reset();

    job.labels.resize(n);
    for (std::size_t z = 0; z < std::size_t(ez); ++z)
        for (std::size_t y = 0; y < std::size_t(ey); ++y) {
            const uint8_t *in = labels.data() + ((z + 1) * fy + y + 1) * fx + 1;
            std::copy(in, in + ex, job.labels.data() + (z * std::size_t(ey) + y) * std::size_t(ex));
        }
    report(1.0);
    return FloodOutcome::Completed;
}

}  // namespace Quarvex::Seg::detail
