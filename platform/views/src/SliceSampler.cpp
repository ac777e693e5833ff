#include "ParallelRows.h"

#include <Quarvex/Data/Deformation.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Mask.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Slice.h>
#include <Quarvex/Views/SliceSampler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Quarvex::GUI {

namespace {

// Continuous voxel coordinates run in 32.32 fixed point along a row: exact enough for any
// realistic image (2^31 voxels per axis, 2^-32 voxel steps) and cheap to step and split.
constexpr double kOne = 4294967296.0;
constexpr int64_t kHalf = int64_t(1) << 31;

int64_t toFixed(double v)
{
    return std::llround(v * kOne);
}

/// Narrows [begin, end) from both sides until its first and last columns pass `inside`.
template <class Inside> inline void trimToInside(int &begin, int &end, const Inside &inside)
{
    while (begin < end && !inside(begin))
        ++begin;
    while (end > begin && !inside(end - 1))
        --end;
}

/// The affine map world → continuous voxel index of a frame, evaluated on a slice grid.
struct RowSetup
{
    Eigen::Vector3d p0;  // voxel coordinates of pixel (0, 0)
    Eigen::Vector3d pu;  // per pixel to the right
    Eigen::Vector3d pv;  // per row
    int n[3];
    size_t stride[3];

    RowSetup(const SharedImage &image, const SliceGeometry &g)
    {
        p0 = image.worldToPixel(g.origin);
        pu = image.worldToPixel(g.origin + g.du) - p0;
        pv = image.worldToPixel(g.origin + g.dv) - p0;
        const ImageDescriptor &d = image.descriptor();
        n[0] = d.width;
        n[1] = d.height;
        n[2] = d.slices;
        stride[0] = size_t(d.channels);
        stride[1] = stride[0] * size_t(d.width);
        stride[2] = stride[1] * size_t(d.height);
    }

    /// Fixed-point voxel coordinates of pixel (0, j), with no bounds check.
    void start(int j, int64_t q[3]) const
    {
        const Eigen::Vector3d pr = p0 + double(j) * pv;
        for (int a = 0; a < 3; ++a)
            q[a] = toFixed(pr[a]);
    }

    /// True when stepping along a row leaves the cache line at every sample (rows that run
    /// across voxel rows or slices): then the next row's voxels are fetched ahead.
    bool rowsCrossLines(const int64_t dq[3], size_t elementSize) const
    {
        return (size_t(std::llabs(dq[1] >> 16)) * stride[1]
                + size_t(std::llabs(dq[2] >> 16)) * stride[2])
                   * elementSize
               >= (size_t(32) << 16);
    }

    /// Fixed-point start and step of row j, and the pixel range [begin, end) whose centres lie
    /// within half a voxel of the voxel centres on every axis.
    bool row(int j, int width, int64_t q[3], int64_t dq[3], int &begin, int &end) const
    {
        const Eigen::Vector3d pr = p0 + double(j) * pv;
        double lo = 0.0, hi = double(width);  // continuous pixel interval
        for (int a = 0; a < 3; ++a) {
            const double low = -0.5, high = double(n[a]) - 0.5;
            if (std::abs(pu[a]) < 1e-12) {
                if (!(pr[a] >= low && pr[a] < high))
                    return false;
                continue;
            }
            double t0 = (low - pr[a]) / pu[a];
            double t1 = (high - pr[a]) / pu[a];
            if (t0 > t1)
                std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        }
        if (!(hi > lo))
            return false;
        for (int a = 0; a < 3; ++a) {
            q[a] = toFixed(pr[a]);
            dq[a] = toFixed(pu[a]);
        }
        begin = std::max(0, int(std::floor(lo)) - 1);
        end = std::min(width, int(std::ceil(hi)) + 1);
        // Tighten on the fixed-point values themselves, so the kernels need no bounds checks.
        const auto inside = [&](int i) {
            for (int a = 0; a < 3; ++a) {
                const int64_t idx = (q[a] + int64_t(i) * dq[a] + kHalf) >> 32;
                if (idx < 0 || idx >= n[a])
                    return false;
            }
            return true;
        };
        trimToInside(begin, end, inside);
        return end > begin;
    }
};

/// Nearest-neighbour samples of one row: fn(i, pointer to the voxel's first channel).
template <class T, class F>
void nearestRow(const T *data, const RowSetup &s, const int64_t q[3], const int64_t dq[3],
                int begin, int end, F &&fn)
{
    int64_t x = q[0] + begin * dq[0] + kHalf, y = q[1] + begin * dq[1] + kHalf,
            z = q[2] + begin * dq[2] + kHalf;
    const int varying = (dq[0] != 0) + (dq[1] != 0) + (dq[2] != 0);
    if (varying == 1) {
        // Along one voxel axis (axial, sagittal, coronal views of an aligned volume): two of
        // the indices are constant for the whole row.
        const int a = dq[0] != 0 ? 0 : (dq[1] != 0 ? 1 : 2);
        int64_t pos = a == 0 ? x : (a == 1 ? y : z);
        const T *base = data + size_t(x >> 32) * s.stride[0] * (a != 0)
                        + size_t(y >> 32) * s.stride[1] * (a != 1)
                        + size_t(z >> 32) * s.stride[2] * (a != 2);
        const size_t stride = s.stride[a];
        const int64_t step = dq[a];
        if (stride * sizeof(T) >= 64) {
            // Every sample is a cache line of its own (sagittal and coronal planes): ask for
            // the lines a few samples ahead, so the misses overlap.
            constexpr int kAhead = 16;
            const int64_t last = pos + int64_t(end - 1 - begin) * step;
            for (int i = begin; i < end; ++i, pos += step) {
                const int64_t ahead = std::min(pos + kAhead * step, last);
                __builtin_prefetch(base + size_t(ahead >> 32) * stride);
                fn(i, base + size_t(pos >> 32) * stride);
            }
            return;
        }
        for (int i = begin; i < end; ++i, pos += step)
            fn(i, base + size_t(pos >> 32) * stride);
        return;
    }
    // Oblique rows: prefetch the voxel a few samples ahead when steps cross cache lines.
    constexpr int kAhead = 12;
    const bool prefetch = s.rowsCrossLines(dq, sizeof(T));
    for (int i = begin; i < end; ++i, x += dq[0], y += dq[1], z += dq[2]) {
        if (prefetch) {
            const int k = std::min(kAhead, end - 1 - i);
            __builtin_prefetch(data + size_t((x + k * dq[0]) >> 32) * s.stride[0]
                               + size_t((y + k * dq[1]) >> 32) * s.stride[1]
                               + size_t((z + k * dq[2]) >> 32) * s.stride[2]);
        }
        fn(i, data + size_t(x >> 32) * s.stride[0] + size_t(y >> 32) * s.stride[1]
                  + size_t(z >> 32) * s.stride[2]);
    }
}

/// fn(j, q, dq, begin, end) for every pixel row j of `g` that meets the volume, with the row's
/// fixed-point start and step and its pixels inside the volume; rows spread over `threads`.
template <class F>
void forEachRowInVolume(const RowSetup &s, const SliceGeometry &g, int threads, F &&fn)
{
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            int64_t q[3], dq[3];
            int begin, end;
            if (s.row(j, g.width, q, dq, begin, end))
                fn(j, q, dq, begin, end);
        }
    });
}

/// Linear samples of one row (channel c): fn(i, value). Coordinates are clamped to the outer
/// voxel centres, so the half voxel beyond them shows the edge values.
template <class T, class F>
void linearRowClamped(const T *data, const RowSetup &s, const int64_t q[3], const int64_t dq[3],
                      int begin, int end, int c, F &&fn)
{
    int64_t p[3];
    int64_t maxq[3];
    for (int a = 0; a < 3; ++a) {
        p[a] = q[a] + begin * dq[a];
        maxq[a] = int64_t(s.n[a] - 1) << 32;
    }
    constexpr float kFrac = float(1.0 / kOne);
    for (int i = begin; i < end; ++i) {
        size_t off0 = size_t(c), step[3];
        float f[3];
        for (int a = 0; a < 3; ++a) {
            const int64_t v = std::clamp(p[a], int64_t(0), maxq[a]);
            const int64_t idx = v >> 32;
            off0 += size_t(idx) * s.stride[a];
            f[a] = float(v & 0xffffffffLL) * kFrac;
            step[a] = idx + 1 < s.n[a] ? s.stride[a] : 0;
            p[a] += dq[a];
        }
        const T *v = data + off0;
        const float c000 = float(v[0]), c100 = float(v[step[0]]);
        const float c010 = float(v[step[1]]), c110 = float(v[step[0] + step[1]]);
        const float x0 = c000 + (c100 - c000) * f[0];
        const float x1 = c010 + (c110 - c010) * f[0];
        float r = x0 + (x1 - x0) * f[1];
        if (step[2] != 0 && f[2] != 0.0f) {
            const T *w = v + step[2];
            const float d000 = float(w[0]), d100 = float(w[step[0]]);
            const float d010 = float(w[step[1]]), d110 = float(w[step[0] + step[1]]);
            const float y0 = d000 + (d100 - d000) * f[0];
            const float y1 = d010 + (d110 - d010) * f[0];
            const float r2 = y0 + (y1 - y0) * f[1];
            r += (r2 - r) * f[2];
        }
        fn(i, r);
    }
}

/// The pixels of [begin, end) whose eight neighbours all lie inside the image (axes of one
/// voxel count as inside): there the kernel needs no clamping.
void interiorRange(const RowSetup &s, const int64_t q[3], const int64_t dq[3], int begin, int end,
                   int &ib, int &ie)
{
    double lo = begin, hi = end;
    for (int a = 0; a < 3; ++a) {
        if (s.n[a] == 1)
            continue;
        const double top = double(int64_t(s.n[a] - 1) << 32);
        if (dq[a] == 0) {
            if (q[a] < 0 || double(q[a]) >= top)
                lo = hi;
            continue;
        }
        double t0 = -double(q[a]) / double(dq[a]), t1 = (top - double(q[a])) / double(dq[a]);
        if (t0 > t1)
            std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    ib = std::clamp(int(std::ceil(lo)), begin, end);
    ie = std::clamp(int(std::floor(hi)) + 1, ib, end);
    const auto inside = [&](int i) {
        for (int a = 0; a < 3; ++a) {
            if (s.n[a] == 1)
                continue;
            const int64_t v = q[a] + int64_t(i) * dq[a];
            if (v < 0 || (v >> 32) >= s.n[a] - 1)
                return false;
        }
        return true;
    };
    trimToInside(ib, ie, inside);
}

/// Prefetch of a voxel by offset; the address may lie outside the image (a prefetch never
/// faults), so it is formed as an integer.
template <class T> inline void prefetchVoxel(const T *data, ptrdiff_t offset)
{
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(data)
                                                      + uintptr_t(offset) * sizeof(T)),
                       0, 2);
}

/// Nearest-neighbour values of one row gathered into `vals`. The loop does nothing but load, so
/// many cache misses are in flight at once; with `qNext` it also prefetches the voxels of the
/// next row, which then arrive while this one is mapped to colours.
template <class T>
void gatherNearest(const T *data, const RowSetup &s, const int64_t q[3], const int64_t dq[3],
                   const int64_t *qNext, int begin, int end, T *vals)
{
    const size_t s0 = s.stride[0], s1 = s.stride[1], s2 = s.stride[2];
    if (dq[0] == (int64_t(1) << 32) && dq[1] == 0 && dq[2] == 0 && s0 == 1) {
        // Along the voxel rows, one voxel per pixel: a copy.
        const size_t o = size_t((q[0] + begin * dq[0] + kHalf) >> 32)
                         + size_t((q[1] + kHalf) >> 32) * s1 + size_t((q[2] + kHalf) >> 32) * s2;
        std::copy_n(data + o, size_t(end - begin), vals + begin);
        return;
    }
    int64_t x = q[0] + begin * dq[0] + kHalf, y = q[1] + begin * dq[1] + kHalf,
            z = q[2] + begin * dq[2] + kHalf;
    if ((dq[0] != 0) + (dq[1] != 0) + (dq[2] != 0) == 1) {
        // Along one voxel axis (sagittal and coronal planes of an aligned volume): two indices
        // are constant for the row, so an address is one multiply from the varying one.
        const int a = dq[0] != 0 ? 0 : (dq[1] != 0 ? 1 : 2);
        int64_t pos = a == 0 ? x : (a == 1 ? y : z);
        const T *base = data + size_t(x >> 32) * s0 * (a != 0) + size_t(y >> 32) * s1 * (a != 1)
                        + size_t(z >> 32) * s2 * (a != 2);
        const size_t stride = s.stride[a];
        const int64_t step = dq[a];
        if (stride * sizeof(T) >= 64) {
            // Every sample is a cache line of its own: ask for the lines far enough ahead that
            // many misses overlap (40 samples measured best against 16, 80 and a whole row);
            // the last samples of the row ask for the first ones of the next row, so the
            // stream of misses does not stall between rows.
            constexpr int kAhead = 40;
            int i = begin;
            for (const int stop = std::max(begin, end - kAhead); i < stop; ++i, pos += step) {
                __builtin_prefetch(base + size_t((pos + kAhead * step) >> 32) * stride);
                vals[i] = base[size_t(pos >> 32) * stride];
            }
            if (qNext) {
                const int64_t n[3]
                    = {qNext[0] + begin * dq[0] + kHalf, qNext[1] + begin * dq[1] + kHalf,
                       qNext[2] + begin * dq[2] + kHalf};
                ptrdiff_t next = 0;
                for (int b = 0; b < 3; ++b)
                    if (b != a)
                        next += ptrdiff_t(n[b] >> 32) * ptrdiff_t(s.stride[b]);
                int64_t nextPos = n[a];
                for (; i < end; ++i, pos += step, nextPos += step) {
                    prefetchVoxel(data, next + ptrdiff_t(nextPos >> 32) * ptrdiff_t(stride));
                    vals[i] = base[size_t(pos >> 32) * stride];
                }
                return;
            }
            for (; i < end; ++i, pos += step)
                vals[i] = base[size_t(pos >> 32) * stride];
            return;
        }
        for (int i = begin; i < end; ++i, pos += step)
            vals[i] = base[size_t(pos >> 32) * stride];
        return;
    }
    if (qNext) {
        int64_t nx = qNext[0] + begin * dq[0] + kHalf, ny = qNext[1] + begin * dq[1] + kHalf,
                nz = qNext[2] + begin * dq[2] + kHalf;
        for (int i = begin; i < end; ++i) {
            const size_t o = size_t(x >> 32) * s0 + size_t(y >> 32) * s1 + size_t(z >> 32) * s2;
            prefetchVoxel(data, ptrdiff_t(nx >> 32) * ptrdiff_t(s0)
                                    + ptrdiff_t(ny >> 32) * ptrdiff_t(s1)
                                    + ptrdiff_t(nz >> 32) * ptrdiff_t(s2));
            vals[i] = data[o];
            x += dq[0], y += dq[1], z += dq[2];
            nx += dq[0], ny += dq[1], nz += dq[2];
        }
        return;
    }
    for (int i = begin; i < end; ++i) {
        vals[i] = data[size_t(x >> 32) * s0 + size_t(y >> 32) * s1 + size_t(z >> 32) * s2];
        x += dq[0], y += dq[1], z += dq[2];
    }
}

/// Which voxel rows (the runs along x at one y and z) of an 8-bit label map hold a label: one
/// bit per row, and the span from the first to the last labelled voxel of each row. Label maps
/// are mostly empty, and planes that cross the voxel rows would otherwise fetch a cache line of
/// labels for every pixel; with the index they read only the voxels within a row's span. The
/// index of a frame is kept for its pixel state and brought up to date from the boxes its
/// writers name, so a brush stroke rescans only the rows it touched.
class LabelRowIndex
{
public:
    struct Bits
    {
        std::vector<uint64_t> words;  // bit r of word r / 64: row r holds a label
        /// Per row the first labelled x (low 16 bits) and the last (high 16 bits); an empty row
        /// has first 0xffff and last 0. Rows wider than 0xffff voxels span the whole row.
        std::vector<uint32_t> spans;

        /// A box in voxel indices (inclusive) that holds every labelled voxel; empty (lower >
        /// upper) when there are none. After a partial update it may be larger than needed.
        int64_t lower[3] = {1, 1, 1};
        int64_t upper[3] = {0, 0, 0};

        bool has(size_t row) const { return ((words[row >> 6] >> (row & 63)) & 1) != 0; }

        /// Widens the box to hold the labelled voxels of `row` (of a map `height` rows high).
        void include(size_t row, size_t height)
        {
            if (!has(row))
                return;
            const int64_t at[3]
                = {int64_t(spans[row] & 0xffffu), int64_t(row % height), int64_t(row / height)};
            const int64_t to[3] = {lastOf(spans[row]), at[1], at[2]};
            const bool empty = lower[0] > upper[0];
            for (int a = 0; a < 3; ++a) {
                lower[a] = empty ? at[a] : std::min(lower[a], at[a]);
                upper[a] = empty ? to[a] : std::max(upper[a], to[a]);
            }
        }
        /// Whether voxel x of `row` (any values; out-of-range ones give false) may be labelled.
        bool mayHold(size_t row, int64_t x) const
        {
            if (row >= spans.size())
                return false;
            const uint32_t span = spans[row];
            return x >= int64_t(span & 0xffffu) && x <= lastOf(span);
        }
        /// The last labelled x of a span; a span that ends at 0xffff runs to the row's end.
        static int64_t lastOf(uint32_t span)
        {
            return (span >> 16) == 0xffffu ? std::numeric_limits<int32_t>::max()
                                           : int64_t(span >> 16);
        }
    };

    static std::shared_ptr<const Bits> of(const SharedImage &labels, int threads)
    {
        static LabelRowIndex cache;
        return cache.get(labels, threads);
    }

private:
    struct Entry
    {
        const SharedImage *image = nullptr;
        uint64_t version = 0;
        int width = 0, height = 0, slices = 0;
        std::shared_ptr<const Bits> bits;
    };

    std::shared_ptr<const Bits> get(const SharedImage &labels, int threads)
    {
        const MemImage *mem = labels.mem();
        const ImageDescriptor &d = mem->descriptor();
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t version = labels.memVersion();
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
            return e.image == &labels && e.width == d.width && e.height == d.height
                   && e.slices == d.slices;
        });
        if (it != m_entries.end() && it->version == version)
            return it->bits;
        const auto *data = static_cast<const uint8_t *>(mem->rawPointer());
        const size_t rows = size_t(d.height) * size_t(d.slices);
        std::shared_ptr<Bits> bits;
        std::optional<SharedImage::VoxelBox> box;
        if (it != m_entries.end())
            box = labels.changedRegionSince(it->version);
        if (box) {
            // Readers may still hold the old index: change a copy.
            bits = std::make_shared<Bits>(*it->bits);
            const int y0 = std::max(0, box->lower.y()), y1 = std::min(d.height - 1, box->upper.y());
            const int z0 = std::max(0, box->lower.z()), z1 = std::min(d.slices - 1, box->upper.z());
            // The box only grows here: erased labels leave it larger than needed, never
            // smaller.
            for (int z = z0; z <= z1; ++z)
                for (int y = y0; y <= y1; ++y) {
                    const size_t r = size_t(z) * size_t(d.height) + size_t(y);
                    scanRow(data, d.width, r, *bits);
                    bits->include(r, size_t(d.height));
                }
        } else {
            bits = std::make_shared<Bits>();
            bits->words.assign((rows + 63) / 64, 0);
            bits->spans.assign(rows, kEmptySpan);
            // Bands of whole 64-row words, so that no two threads write the same word. A frame
            // known to be zero has no labelled row: nothing to read.
            const int words = labels.isKnownZero() ? 0 : int(bits->words.size());
            Detail::parallelRows(words, threads, [&](int w0, int w1) {
                for (size_t r = size_t(w0) * 64; r < std::min(rows, size_t(w1) * 64); ++r)
                    scanRow(data, d.width, r, *bits);
            });
            for (size_t w = 0; w < bits->words.size(); ++w)
                for (uint64_t word = bits->words[w]; word != 0; word &= word - 1)
                    bits->include(w * 64 + size_t(__builtin_ctzll(word)), size_t(d.height));
        }
        if (it == m_entries.end()) {
            if (m_entries.size() >= 8)
                m_entries.erase(m_entries.begin());
            m_entries.push_back({&labels, version, d.width, d.height, d.slices, bits});
        } else {
            it->version = version;
            it->bits = bits;
        }
        return bits;
    }

    static constexpr uint32_t kEmptySpan = 0xffffu;

    static void scanRow(const uint8_t *data, int width, size_t row, Bits &bits)
    {
        const uint8_t *p = data + row * size_t(width);
        int first = 0;
        for (; first + 8 <= width; first += 8) {
            uint64_t word;
            std::memcpy(&word, p + first, 8);
            if (word != 0)
                break;
        }
        while (first < width && p[first] == 0)
            ++first;
        const bool any = first < width;
        int last = width - 1;
        while (any && p[last] == 0)
            --last;
        const uint64_t bit = uint64_t(1) << (row & 63);
        bits.words[row >> 6] = any ? bits.words[row >> 6] | bit : bits.words[row >> 6] & ~bit;
        if (!any)
            bits.spans[row] = kEmptySpan;
        else if (width > 0xffff)
            bits.spans[row] = 0xffff0000u;
        else
            bits.spans[row] = uint32_t(first) | (uint32_t(last) << 16);
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;  // least recently built first
};

/// Label voxels of one row by nearest neighbour into `labs`, reading only voxel rows that
/// `rows` marks as holding labels. False when the whole row has none (then `labs` is left as
/// it was).
inline bool gatherLabels(const uint8_t *labels, const LabelRowIndex::Bits &rows, const RowSetup &s,
                         const int64_t q[3], const int64_t dq[3], const int64_t *qNext, int begin,
                         int end, uint8_t *labs)
{
    static const uint8_t kNone = 0;
    const size_t s0 = s.stride[0], s1 = s.stride[1], s2 = s.stride[2];
    const size_t h = size_t(s.n[1]);
    const auto has
        = [&](int64_t y, int64_t z) { return rows.has(size_t(y >> 32) + size_t(z >> 32) * h); };
    int64_t x = q[0] + begin * dq[0] + kHalf, y = q[1] + begin * dq[1] + kHalf,
            z = q[2] + begin * dq[2] + kHalf;
    if (dq[1] == 0 && dq[2] == 0) {
        // The whole pixel row lies in one voxel row.
        if (!has(y, z))
            return false;
        gatherNearest(labels, s, q, dq, nullptr, begin, end, labs);
        return true;
    }
    if (dq[2] == 0) {
        // Within one slice (sagittal and coronal planes): the voxel rows the pixel row meets
        // are a run of bits; without labels there, nothing is read.
        const int64_t yEnd = y + int64_t(end - 1 - begin) * dq[1];
        const size_t base = size_t(z >> 32) * h;
        const size_t r0 = base + size_t(std::min(y, yEnd) >> 32);
        const size_t r1 = base + size_t(std::max(y, yEnd) >> 32);
        bool found = false;
        for (size_t w = r0 >> 6; w <= (r1 >> 6) && !found; ++w) {
            uint64_t word = rows.words[w];
            if (w == (r0 >> 6))
                word &= ~uint64_t(0) << (r0 & 63);
            if (w == (r1 >> 6) && (r1 & 63) != 63)
                word &= (uint64_t(1) << ((r1 & 63) + 1)) - 1;
            found = word != 0;
        }
        if (!found)
            return false;
    }
    // Only the pixels whose voxels lie in the labels' box can show a label; the rest of the
    // row is cleared without a look at the index.
    int first = begin, last = end;
    for (int a = 0; a < 3 && first < last; ++a) {
        const double at = double(q[a] + kHalf) / kOne, step = double(dq[a]) / kOne;
        const double lo = double(rows.lower[a]), hi = double(rows.upper[a]) + 1.0;
        if (rows.lower[a] > rows.upper[a]) {
            last = first;
        } else if (dq[a] == 0) {
            if (at < lo || at >= hi)
                last = first;
        } else {
            double t0 = (lo - at) / step, t1 = (hi - at) / step;
            if (t0 > t1)
                std::swap(t0, t1);
            // One pixel of slack either way: the exact test is the index's, per pixel.
            const auto pixel
                = [&](double t) { return int(std::clamp(t, double(begin), double(end))); };
            first = std::max(first, pixel(std::floor(t0) - 1.0));
            last = std::min(last, pixel(std::ceil(t1) + 1.0));
        }
    }
    if (first >= last)
        return false;
    std::fill(labs + begin, labs + first, uint8_t(0));
    std::fill(labs + last, labs + end, uint8_t(0));
    x += int64_t(first - begin) * dq[0];
    y += int64_t(first - begin) * dq[1];
    z += int64_t(first - begin) * dq[2];
    begin = first;
    end = last;
    bool any = false;
    int64_t nx = 0, ny = 0, nz = 0;
    if (qNext) {
        nx = qNext[0] + begin * dq[0] + kHalf;
        ny = qNext[1] + begin * dq[1] + kHalf;
        nz = qNext[2] + begin * dq[2] + kHalf;
    }
    for (int i = begin; i < end; ++i) {
        const bool b = rows.mayHold(size_t(y >> 32) + size_t(z >> 32) * h, x >> 32);
        const size_t o = size_t(x >> 32) * s0 + size_t(y >> 32) * s1 + size_t(z >> 32) * s2;
        labs[i] = *(b ? labels + o : &kNone);
        any |= b;
        if (qNext) {
            // The next row may leave the image at either end: mayHold is false there.
            if (rows.mayHold(size_t(ny >> 32) + size_t(nz >> 32) * h, nx >> 32))
                prefetchVoxel(labels, ptrdiff_t(nx >> 32) * ptrdiff_t(s0)
                                          + ptrdiff_t(ny >> 32) * ptrdiff_t(s1)
                                          + ptrdiff_t(nz >> 32) * ptrdiff_t(s2));
            nx += dq[0], ny += dq[1], nz += dq[2];
        }
        x += dq[0], y += dq[1], z += dq[2];
    }
    return any;
}

/// True when the label row index can stand in for reading `labels`: 8-bit, one channel, no
/// deformation.
bool hasLabelRowIndex(const SharedImage &labels)
{
    const MemImage *mem = labels.mem();
    return mem && mem->descriptor().pixelType == PixelType::UInt8 && mem->descriptor().channels == 1
           && !labels.deformation();
}

/// The pixel rows of a slice that meet voxel rows holding labels, of a label map for which
/// hasLabelRowIndex() holds: fn(j, labs, begin, end) with the nearest label of each pixel of
/// [begin, end) in labs. Rows over empty parts of the map are neither read nor visited. fn runs
/// on several threads at once, each row once.
template <class Fn>
void forEachLabelledRow(const SharedImage &labels, const SliceGeometry &g, int threads, Fn &&fn)
{
    const auto *data = static_cast<const uint8_t *>(labels.mem()->rawPointer());
    const auto rows = LabelRowIndex::of(labels, threads);
    const RowSetup s(labels, g);
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        std::vector<uint8_t> labs(size_t(g.width));
        for (int j = j0; j < j1; ++j) {
            int64_t q[3], dq[3], qn[3];
            int begin, end;
            if (!s.row(j, g.width, q, dq, begin, end))
                continue;
            const bool ahead = j + 1 < j1 && s.rowsCrossLines(dq, 1);
            if (ahead)
                s.start(j + 1, qn);
            if (gatherLabels(data, *rows, s, q, dq, ahead ? qn : nullptr, begin, end, labs.data()))
                fn(j, labs.data(), begin, end);
        }
    });
}

/// A linear row's sink that stores value i at out[i]; rows along the voxel rows then go through
/// a loop the compiler turns into vector code.
struct StoreTo
{
    float *out;
    void operator()(int i, float value) const { out[i] = value; }
};

/// Linear samples of one row (channel c): fn(i, value). With `qNext` (rows that cross cache
/// lines), the voxels of the next row are prefetched along the way.
template <class T, class F>
void linearRow(const T *data, const RowSetup &s, const int64_t q[3], const int64_t dq[3], int begin,
               int end, int c, const int64_t *qNext, F &&fn)
{
    int ib, ie;
    interiorRange(s, q, dq, begin, end, ib, ie);
    if (ib > begin)
        linearRowClamped(data, s, q, dq, begin, ib, c, fn);
    if (ie > ib) {
        // Inside: fixed neighbour offsets, no clamping. Axes of one voxel stay at index 0.
        const bool volume = s.n[2] > 1;
        int64_t p[3], d[3], pn[3];
        size_t st[3];
        for (int a = 0; a < 3; ++a) {
            const bool flat = s.n[a] == 1;
            p[a] = flat ? 0 : q[a] + ib * dq[a];
            d[a] = flat ? 0 : dq[a];
            st[a] = flat ? 0 : s.stride[a];
            pn[a] = flat || !qNext ? 0 : qNext[a] + ib * dq[a];
        }
        const size_t sx = st[0], sy = st[1], sz = st[2];
        constexpr float kFrac = float(1.0 / kOne);
        const T *base = data + c;
        const bool prefetch = qNext && volume;
        if ((d[0] & 0xffffffffLL) == 0 && (d[1] & 0xffffffffLL) == 0
            && (d[2] & 0xffffffffLL) == 0) {
            // Whole-voxel steps (planes along the voxel axes at any offset): every sample has
            // the same eight weights, and the neighbours move by a fixed offset.
            const float fx = float(p[0] & 0xffffffffLL) * kFrac;
            const float fy = float(p[1] & 0xffffffffLL) * kFrac;
            const float fz = float(p[2] & 0xffffffffLL) * kFrac;
            const float w00 = (1 - fy) * (1 - fz), w10 = fy * (1 - fz), w01 = (1 - fy) * fz,
                        w11 = fy * fz;
            const float w[8] = {(1 - fx) * w00, fx * w00, (1 - fx) * w10, fx * w10,
                                (1 - fx) * w01, fx * w01, (1 - fx) * w11, fx * w11};
            const ptrdiff_t step = ptrdiff_t(d[0] >> 32) * ptrdiff_t(sx)
                                   + ptrdiff_t(d[1] >> 32) * ptrdiff_t(sy)
                                   + ptrdiff_t(d[2] >> 32) * ptrdiff_t(sz);
            const T *v = base + size_t(p[0] >> 32) * sx + size_t(p[1] >> 32) * sy
                         + size_t(p[2] >> 32) * sz;
            ptrdiff_t next = ptrdiff_t(pn[0] >> 32) * ptrdiff_t(sx)
                             + ptrdiff_t(pn[1] >> 32) * ptrdiff_t(sy)
                             + ptrdiff_t(pn[2] >> 32) * ptrdiff_t(sz) + c;
            if constexpr (std::is_same_v<std::decay_t<F>, StoreTo>) {
                if (step == 1 && sx == 1 && !prefetch) {
                    // One voxel per pixel along the voxel rows (axial and coronal planes): the
                    // same sums as below over four runs of consecutive voxels, as vector code.
                    float *o = fn.out + ib;
                    const int count = ie - ib;
                    const T *a0 = v, *a1 = v + sy;
                    if (!volume || fz == 0.0f) {
                        for (int k = 0; k < count; ++k)
                            o[k] = w[0] * float(a0[k]) + w[1] * float(a0[k + 1])
                                   + w[2] * float(a1[k]) + w[3] * float(a1[k + 1]);
                    } else {
                        const T *b0 = v + sz, *b1 = v + sz + sy;
                        for (int k = 0; k < count; ++k)
                            o[k] = w[0] * float(a0[k]) + w[1] * float(a0[k + 1])
                                   + w[2] * float(a1[k]) + w[3] * float(a1[k + 1])
                                   + w[4] * float(b0[k]) + w[5] * float(b0[k + 1])
                                   + w[6] * float(b1[k]) + w[7] * float(b1[k + 1]);
                    }
                    if (end > ie)
                        linearRowClamped(data, s, q, dq, ie, end, c, fn);
                    return;
                }
            }
            if (!volume || fz == 0.0f) {
                // In the plane of a slice: the far four weights are zero.
                for (int i = ib; i < ie; ++i, v += step) {
                    if (prefetch) {
                        prefetchVoxel(data, next);
                        next += step;
                    }
                    fn(i, w[0] * float(v[0]) + w[1] * float(v[sx]) + w[2] * float(v[sy])
                              + w[3] * float(v[sx + sy]));
                }
            } else {
                for (int i = ib; i < ie; ++i, v += step) {
                    if (prefetch) {
                        prefetchVoxel(data, next);
                        prefetchVoxel(data, next + ptrdiff_t(sz));
                        next += step;
                    }
                    fn(i, w[0] * float(v[0]) + w[1] * float(v[sx]) + w[2] * float(v[sy])
                              + w[3] * float(v[sx + sy]) + w[4] * float(v[sz])
                              + w[5] * float(v[sz + sx]) + w[6] * float(v[sz + sy])
                              + w[7] * float(v[sz + sy + sx]));
                }
            }
        } else if (volume) {
            int64_t p0 = p[0], p1 = p[1], p2 = p[2];
            int64_t n0 = pn[0], n1 = pn[1], n2 = pn[2];
            for (int i = ib; i < ie; ++i, p0 += d[0], p1 += d[1], p2 += d[2]) {
                const T *v
                    = base + size_t(p0 >> 32) * sx + size_t(p1 >> 32) * sy + size_t(p2 >> 32) * sz;
                if (prefetch) {
                    const ptrdiff_t o = ptrdiff_t(n0 >> 32) * ptrdiff_t(sx)
                                        + ptrdiff_t(n1 >> 32) * ptrdiff_t(sy)
                                        + ptrdiff_t(n2 >> 32) * ptrdiff_t(sz) + c;
                    prefetchVoxel(data, o);
                    prefetchVoxel(data, o + ptrdiff_t(sy));
                    prefetchVoxel(data, o + ptrdiff_t(sz));
                    prefetchVoxel(data, o + ptrdiff_t(sz + sy));
                    n0 += d[0], n1 += d[1], n2 += d[2];
                }
                const float fx = float(p0 & 0xffffffffLL) * kFrac;
                const float fy = float(p1 & 0xffffffffLL) * kFrac;
                const float fz = float(p2 & 0xffffffffLL) * kFrac;
                const float a0 = float(v[0]) + (float(v[sx]) - float(v[0])) * fx;
                const float a1 = float(v[sy]) + (float(v[sy + sx]) - float(v[sy])) * fx;
                const float b0 = float(v[sz]) + (float(v[sz + sx]) - float(v[sz])) * fx;
                const float b1
                    = float(v[sz + sy]) + (float(v[sz + sy + sx]) - float(v[sz + sy])) * fx;
                const float a = a0 + (a1 - a0) * fy, b = b0 + (b1 - b0) * fy;
                fn(i, a + (b - a) * fz);
            }
        } else {
            int64_t p0 = p[0], p1 = p[1];
            for (int i = ib; i < ie; ++i, p0 += d[0], p1 += d[1]) {
                const T *v = base + size_t(p0 >> 32) * sx + size_t(p1 >> 32) * sy;
                const float fx = float(p0 & 0xffffffffLL) * kFrac;
                const float fy = float(p1 & 0xffffffffLL) * kFrac;
                const float a0 = float(v[0]) + (float(v[sx]) - float(v[0])) * fx;
                const float a1 = float(v[sy]) + (float(v[sy + sx]) - float(v[sy])) * fx;
                fn(i, a0 + (a1 - a0) * fy);
            }
        }
    }
    if (end > ie)
        linearRowClamped(data, s, q, dq, ie, end, c, fn);
}

/// Maps stored values to grey 0..255 (rounded).
struct GreyMap
{
    float lo, k;
    bool step;
    explicit GreyMap(const IntensityMapping &m)
        : lo(float(m.lo))
        , k(m.hi > m.lo ? float(255.0 / (m.hi - m.lo)) : 0.0f)
        , step(!(m.hi > m.lo))
    {
    }
    uint32_t operator()(float v) const
    {
        if (step)
            return v > lo ? 255u : 0u;
        const float g = (v - lo) * k + 0.5f;
        return g <= 0.0f ? 0u : (g >= 255.0f ? 255u : uint32_t(g));
    }
};

inline uint32_t byteMul(uint32_t x, uint32_t a)
{
    uint32_t t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

/// Premultiplied source over destination.
inline uint32_t over(uint32_t src, uint32_t dst)
{
    return src + byteMul(dst, 255u - (src >> 24));
}

/// Premultiplied colours added channel by channel, each saturating at 255.
inline uint32_t addSaturated(uint32_t a, uint32_t b)
{
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8)
        r |= std::min(255u, ((a >> shift) & 0xffu) + ((b >> shift) & 0xffu)) << shift;
    return r;
}

/// Sampling one pixel at a time, for what the row kernels leave out: cubic interpolation and
/// frames with a deformation or a mask.
template <class T> class PointSampler
{
public:
    PointSampler(const SharedImage &image, const T *data, int interpolation)
        : m_image(image)
        , m_data(data)
        , m_interpolation(interpolation)
        , m_deformation(image.deformation().get())
    {
        const ImageDescriptor &d = image.descriptor();
        m_n[0] = d.width;
        m_n[1] = d.height;
        m_n[2] = d.slices;
        m_stride[0] = size_t(d.channels);
        m_stride[1] = m_stride[0] * size_t(d.width);
        m_stride[2] = m_stride[1] * size_t(d.height);
    }

    /// The continuous voxel index whose data shows at `world`; false where there is none.
    bool locate(const Eigen::Vector3d &world, Eigen::Vector3d &p) const
    {
        p = m_image.worldToPixel(m_deformation ? m_deformation->apply(world) : world);
        for (int a = 0; a < 3; ++a)
            if (!(p[a] >= -0.5 && p[a] < m_n[a] - 0.5))
                return false;
        return true;
    }

    static Eigen::Vector3i nearest(const Eigen::Vector3d &p)
    {
        return {int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)),
                int(std::floor(p.z() + 0.5))};
    }

    float value(const Eigen::Vector3d &p, int c) const
    {
        if (m_interpolation == 0) {
            const Eigen::Vector3i r = nearest(p);
            return float(m_data[size_t(r.x()) * m_stride[0] + size_t(r.y()) * m_stride[1]
                                + size_t(r.z()) * m_stride[2] + size_t(c)]);
        }
        // Per axis the voxels that take part and their weights; coordinates are clamped to the
        // outer voxel centres, neighbours beyond the edge repeat the edge voxel.
        size_t offset[3][4];
        double weight[3][4];
        int count[3];
        for (int a = 0; a < 3; ++a) {
            const int n = m_n[a];
            if (n == 1) {
                count[a] = 1;
                offset[a][0] = 0;
                weight[a][0] = 1.0;
                continue;
            }
            const double x = std::clamp(p[a], 0.0, double(n - 1));
            const int i = std::min(int(std::floor(x)), n - 2);
            const double t = x - i;
            const auto at = [&](int k) { return size_t(std::clamp(k, 0, n - 1)) * m_stride[a]; };
            if (m_interpolation == 1) {
                count[a] = 2;
                offset[a][0] = at(i);
                offset[a][1] = at(i + 1);
                weight[a][0] = 1.0 - t;
                weight[a][1] = t;
                continue;
            }
            count[a] = 4;
            for (int k = 0; k < 4; ++k)
                offset[a][k] = at(i - 1 + k);
            weight[a][0] = ((-t + 2.0) * t - 1.0) * t / 2.0;
            weight[a][1] = ((3.0 * t - 5.0) * t * t + 2.0) / 2.0;
            weight[a][2] = ((-3.0 * t + 4.0) * t + 1.0) * t / 2.0;
            weight[a][3] = (t - 1.0) * t * t / 2.0;
        }
        double sum = 0.0;
        for (int z = 0; z < count[2]; ++z)
            for (int y = 0; y < count[1]; ++y) {
                const T *row = m_data + offset[2][z] + offset[1][y] + size_t(c);
                double s = 0.0;
                for (int x = 0; x < count[0]; ++x)
                    s += weight[0][x] * double(row[offset[0][x]]);
                sum += weight[2][z] * weight[1][y] * s;
            }
        return float(sum);
    }

private:
    const SharedImage &m_image;
    const T *m_data;
    int m_interpolation;
    const Deformation *m_deformation;
    int m_n[3];
    size_t m_stride[3];
};

/// True when the row kernels cannot draw the frame with this mapping.
bool needsPointSampling(const SharedImage &image, const IntensityMapping &m)
{
    return m.interpolation >= 2 || image.deformation() || (m.maskingMode != 0 && image.mask());
}

template <class T>
void renderIntensityTyped(const SharedImage &image, const T *data, const SliceGeometry &g,
                          const IntensityMapping &m, uint32_t *out, int threads,
                          const uint8_t *labels = nullptr, const LabelColorTable *colors = nullptr,
                          const LabelRowIndex::Bits *labelRows = nullptr)
{
    const RowSetup s(image, g);
    const GreyMap grey(m);
    const uint32_t a = uint32_t(std::lround(std::clamp(m.alpha, 0.0, 1.0) * 255.0));
    const bool additive = m.blending == 1;
    const bool opaque = a == 255 && !additive;
    const int channels = image.descriptor().channels;
    const bool colour = channels >= 3;
    const bool linear = m.interpolation != 0;
    const auto pixel = [&](uint32_t r, uint32_t gg, uint32_t b) {
        if (a == 255)
            return 0xff000000u | (r << 16) | (gg << 8) | b;
        return (a << 24) | (((r * a + 127) / 255) << 16) | (((gg * a + 127) / 255) << 8)
               | ((b * a + 127) / 255);
    };
    const auto combine = [&](uint32_t p, uint32_t under) {
        return additive ? addSaturated(p, under) : (opaque ? p : over(p, under));
    };
    // Grey rows (with the label map on the same voxel grid blended in) go in two steps per row:
    // gather the samples, then map them to colours.
    const auto blendLabels = [&](const uint8_t *labs, uint32_t *line, int begin, int end) {
        const auto one = [&](int i) {
            if (const uint32_t c = (*colors)[labs[i]])
                line[i] = over(c, line[i]);
        };
        // Label maps are mostly empty: eight pixels without labels are skipped at once.
        int i = begin;
        for (; i + 8 <= end; i += 8) {
            uint64_t word;
            std::memcpy(&word, labs + i, 8);
            if (word != 0)
                for (int k = i; k < i + 8; ++k)
                    one(k);
        }
        for (; i < end; ++i)
            one(i);
    };
    const auto mapRow
        = [&](const auto *v, const uint8_t *labs, uint32_t *line, int begin, int end) {
              if (opaque) {
                  for (int i = begin; i < end; ++i)
                      line[i] = 0xff000000u | grey(float(v[i])) * 0x010101u;
              } else {
                  for (int i = begin; i < end; ++i) {
                      const uint32_t y = grey(float(v[i]));
                      line[i] = combine(pixel(y, y, y), line[i]);
                  }
              }
              if (labs)
                  blendLabels(labs, line, begin, end);
          };
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        std::vector<T> raw(colour || linear ? 0 : size_t(g.width));
        std::vector<float> vals(!colour && linear ? size_t(g.width) : 0);
        std::vector<uint8_t> labs(labels ? size_t(g.width) : 0);
        for (int j = j0; j < j1; ++j) {
            int64_t q[3], dq[3];
            int begin, end;
            uint32_t *line = out + size_t(j) * size_t(g.width);
            if (m.clearTo)
                std::fill_n(line, g.width, *m.clearTo);
            if (!s.row(j, g.width, q, dq, begin, end))
                continue;
            const auto put = [&](int i, uint32_t p) { line[i] = combine(p, line[i]); };
            if (!colour) {
                int64_t qn[3];
                const bool ahead = j + 1 < j1 && s.rowsCrossLines(dq, sizeof(T));
                const bool labelsAhead = j + 1 < j1 && s.rowsCrossLines(dq, 1);
                if (ahead || labelsAhead)
                    s.start(j + 1, qn);
                const T *row = nullptr;
                if (!linear) {
                    gatherNearest(data, s, q, dq, ahead ? qn : nullptr, begin, end, raw.data());
                    row = raw.data();
                } else {
                    linearRow(data, s, q, dq, begin, end, 0, ahead ? qn : nullptr,
                              StoreTo{vals.data()});
                }
                const bool withLabels
                    = labels
                      && gatherLabels(labels, *labelRows, s, q, dq, labelsAhead ? qn : nullptr,
                                      begin, end, labs.data());
                const uint8_t *l = withLabels ? labs.data() : nullptr;
                if (row)
                    mapRow(row, l, line, begin, end);
                else
                    mapRow(vals.data(), l, line, begin, end);
                continue;
            }
            if (!linear) {
                nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
                    put(i, pixel(grey(float(v[0])), grey(float(v[1])), grey(float(v[2]))));
                });
            } else {
                std::vector<float> ch[3];
                for (int c = 0; c < 3; ++c) {
                    ch[c].assign(size_t(g.width), 0.0f);
                    linearRow(data, s, q, dq, begin, end, c, nullptr,
                              [&](int i, float v) { ch[c][size_t(i)] = v; });
                }
                for (int i = begin; i < end; ++i)
                    put(i, pixel(grey(ch[0][size_t(i)]), grey(ch[1][size_t(i)]),
                                 grey(ch[2][size_t(i)])));
            }
        }
    });
}

template <class T>
void renderLabelsTyped(const SharedImage &image, const T *data, const SliceGeometry &g,
                       const LabelColorTable &colors, uint32_t *out, int threads)
{
    const size_t count = colors.size();
    if (std::is_same_v<T, uint8_t> && hasLabelRowIndex(image)) {
        forEachLabelledRow(image, g, threads, [&](int j, const uint8_t *labs, int begin, int end) {
            uint32_t *line = out + size_t(j) * size_t(g.width);
            for (int i = begin; i < end; ++i) {
                const uint8_t value = labs[i];
                if (value == 0 || size_t(value) >= count)
                    continue;
                const uint32_t c = colors[value];
                if (c >> 24)
                    line[i] = over(c, line[i]);
            }
        });
        return;
    }
    const RowSetup s(image, g);
    forEachRowInVolume(s, g, threads, [&](int j, auto q, auto dq, int begin, int end) {
        uint32_t *line = out + size_t(j) * size_t(g.width);
        nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
            const auto value = *v;
            if (value <= T(0) || double(value) >= double(count))
                return;
            const uint32_t c = colors[size_t(value)];
            if (c >> 24)
                line[i] = over(c, line[i]);
        });
    });
}

template <class T>
void renderIntensityPointwise(const SharedImage &image, const T *data, const SliceGeometry &g,
                              const IntensityMapping &m, uint32_t *out, int threads)
{
    const PointSampler<T> sampler(image, data, m.interpolation);
    const Mask *mask = m.maskingMode != 0 ? image.mask().get() : nullptr;
    const GreyMap grey(m);
    const uint32_t a = uint32_t(std::lround(std::clamp(m.alpha, 0.0, 1.0) * 255.0));
    const bool colour = image.descriptor().channels >= 3;
    const uint32_t tint = byteMul(m.maskingColor, 128);
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            uint32_t *line = out + size_t(j) * size_t(g.width);
            if (m.clearTo)
                std::fill_n(line, g.width, *m.clearTo);
            for (int i = 0; i < g.width; ++i) {
                Eigen::Vector3d p;
                if (!sampler.locate(g.pixelCenter(i, j), p))
                    continue;
                bool outside = false;
                if (mask) {
                    const Eigen::Vector3i r = PointSampler<T>::nearest(p);
                    outside = !mask->contains(r.x(), r.y(), r.z());
                    if (outside && m.maskingMode == 1)
                        continue;
                    if (outside && m.maskingMode == 3) {
                        line[i] = over(m.maskingColor, line[i]);
                        continue;
                    }
                }
                uint32_t c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = colour || k == 0 ? grey(sampler.value(p, colour ? k : 0)) : c[0];
                uint32_t px = 0xff000000u | (c[0] << 16) | (c[1] << 8) | c[2];
                if (a != 255)
                    px = byteMul(px, a);
                px = m.blending == 1 ? addSaturated(px, line[i]) : over(px, line[i]);
                line[i] = outside ? over(tint, px) : px;
            }
        }
    });
}

template <class T>
void renderLabelsPointwise(const SharedImage &image, const T *data, const SliceGeometry &g,
                           const LabelColorTable &colors, uint32_t *out, int threads)
{
    const PointSampler<T> sampler(image, data, 0);
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            uint32_t *line = out + size_t(j) * size_t(g.width);
            for (int i = 0; i < g.width; ++i) {
                Eigen::Vector3d p;
                if (!sampler.locate(g.pixelCenter(i, j), p))
                    continue;
                const double value = sampler.value(p, 0);
                if (value <= 0.0 || value >= double(colors.size()))
                    continue;
                const uint32_t c = colors[size_t(value)];
                if (c >> 24)
                    line[i] = over(c, line[i]);
            }
        }
    });
}

uint32_t premultiplied(const Eigen::Vector4d &rgba, double alpha)
{
    const double a = std::clamp(rgba[3] * alpha, 0.0, 1.0);
    const auto ch
        = [&](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * a * 255.0)); };
    return (uint32_t(std::lround(a * 255.0)) << 24) | (ch(rgba[0]) << 16) | (ch(rgba[1]) << 8)
           | ch(rgba[2]);
}

}  // namespace

/// Every pixel of `out` set to `colour`, rows spread over the pool.
static void clearRows(uint32_t *out, const SliceGeometry &g, uint32_t colour, int threads)
{
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        std::fill(out + size_t(j0) * size_t(g.width), out + size_t(j1) * size_t(g.width), colour);
    });
}

SliceGeometry SliceGeometry::fromViewState(const GL::ViewState &state)
{
    SliceGeometry g;
    g.width = state.viewportSize().x();
    g.height = state.viewportSize().y();
    g.origin = state.unproject(0.5, 0.5, 0.5);
    g.du = state.unprojectPixelIncrement(1.0, 0.0);
    g.dv = state.unprojectPixelIncrement(0.0, 1.0);
    return g;
}

void SliceSampler::sampleValues(const SharedImage &image, const SliceGeometry &g, int interpolation,
                                float *out, int channel)
{
    std::fill(out, out + size_t(g.width) * size_t(g.height),
              std::numeric_limits<float>::quiet_NaN());
    const MemImage *mem = image.mem();
    if (!mem || g.width <= 0 || g.height <= 0 || channel < 0
        || channel >= mem->descriptor().channels)
        return;
    const RowSetup s(image, g);
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        const auto *data = typed.pointer();
        if (interpolation >= 2 || image.deformation()) {
            const PointSampler<std::decay_t<decltype(*data)>> sampler(image, data, interpolation);
            for (int j = 0; j < g.height; ++j)
                for (int i = 0; i < g.width; ++i) {
                    Eigen::Vector3d p;
                    if (sampler.locate(g.pixelCenter(i, j), p))
                        out[size_t(j) * size_t(g.width) + size_t(i)] = sampler.value(p, channel);
                }
            return;
        }
        forEachRowInVolume(s, g, 1, [&](int j, auto q, auto dq, int begin, int end) {
            float *line = out + size_t(j) * size_t(g.width);
            if (interpolation == 0)
                nearestRow(data, s, q, dq, begin, end,
                           [&](int i, const auto *v) { line[i] = float(v[channel]); });
            else
                linearRow(data, s, q, dq, begin, end, channel, nullptr,
                          [&](int i, float v) { line[i] = v; });
        });
    });
}

void SliceSampler::renderIntensity(const SharedImage &image, const SliceGeometry &g,
                                   const IntensityMapping &mapping, uint32_t *out, int threads)
{
    const MemImage *mem = image.mem();
    if (g.width <= 0 || g.height <= 0)
        return;
    threads = threads <= 0 ? defaultThreads() : threads;
    if (!mem || mem->descriptor().pixelType == PixelType::Half) {
        // Nothing to draw (half images are drawn after conversion by their owners).
        if (mapping.clearTo)
            clearRows(out, g, *mapping.clearTo, threads);
        return;
    }
    const bool pointwise = needsPointSampling(image, mapping);
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        if (pointwise)
            renderIntensityPointwise(image, typed.pointer(), g, mapping, out, threads);
        else
            renderIntensityTyped(image, typed.pointer(), g, mapping, out, threads);
    });
}

bool SliceSampler::sampleLabels(const SharedImage &labels, const SliceGeometry &g, uint16_t *out,
                                int threads, QRect *bounds)
{
    if (bounds)
        *bounds = QRect();
    std::fill(out, out + size_t(std::max(0, g.width)) * size_t(std::max(0, g.height)), uint16_t(0));
    const MemImage *mem = labels.mem();
    if (!mem || g.width <= 0 || g.height <= 0 || labels.isKnownZero())
        return false;
    threads = threads <= 0 ? defaultThreads() : threads;
    // The rows given a non-zero value (each row is written by one thread only).
    std::vector<uint8_t> labelled(size_t(g.height), 0);
    if (hasLabelRowIndex(labels)) {
        forEachLabelledRow(labels, g, threads, [&](int j, const uint8_t *labs, int begin, int end) {
            uint16_t *line = out + size_t(j) * size_t(g.width);
            uint8_t found = 0;
            for (int i = begin; i < end; ++i) {
                line[i] = labs[i];
                found |= labs[i];
            }
            labelled[size_t(j)] = found != 0;
        });
    } else {
        const auto store
            = [](auto value) { return uint16_t(std::clamp(double(value), 0.0, 65535.0)); };
        visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
            const auto *data = typed.pointer();
            using T = std::decay_t<decltype(*data)>;
            if (labels.deformation()) {
                const PointSampler<T> sampler(labels, data, 0);
                Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
                    for (int j = j0; j < j1; ++j) {
                        uint16_t *line = out + size_t(j) * size_t(g.width);
                        uint16_t found = 0;
                        for (int i = 0; i < g.width; ++i) {
                            Eigen::Vector3d p;
                            if (sampler.locate(g.pixelCenter(i, j), p))
                                found |= line[i] = store(sampler.value(p, 0));
                        }
                        labelled[size_t(j)] = found != 0;
                    }
                });
                return;
            }
            const RowSetup s(labels, g);
            forEachRowInVolume(s, g, threads, [&](int j, auto q, auto dq, int begin, int end) {
                uint16_t *line = out + size_t(j) * size_t(g.width);
                uint16_t found = 0;
                nearestRow(data, s, q, dq, begin, end,
                           [&](int i, const T *v) { found |= line[i] = store(*v); });
                labelled[size_t(j)] = found != 0;
            });
        });
    }
    QRect box;
    for (int j = 0; j < g.height; ++j) {
        if (!labelled[size_t(j)])
            continue;
        const uint16_t *line = out + size_t(j) * size_t(g.width);
        int first = 0, last = g.width - 1;
        while (line[first] == 0)
            ++first;
        while (line[last] == 0)
            --last;
        box |= QRect(first, j, last - first + 1, 1);
    }
    if (bounds)
        *bounds = box;
    return !box.isEmpty();
}

void SliceSampler::renderLabels(const SharedImage &labels, const SliceGeometry &g,
                                const LabelColorTable &colors, uint32_t *out, int threads)
{
    const MemImage *mem = labels.mem();
    if (!mem || g.width <= 0 || g.height <= 0 || colors.empty())
        return;
    threads = threads <= 0 ? defaultThreads() : threads;
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        if (labels.deformation())
            renderLabelsPointwise(labels, typed.pointer(), g, colors, out, threads);
        else
            renderLabelsTyped(labels, typed.pointer(), g, colors, out, threads);
    });
}

void SliceSampler::renderIntensityWithLabels(const SharedImage &image, const SharedImage &labels,
                                             const SliceGeometry &g,
                                             const IntensityMapping &mapping,
                                             const LabelColorTable &colors, uint32_t *out,
                                             int threads)
{
    const MemImage *mem = image.mem();
    const MemImage *lab = labels.mem();
    if (!mem) {
        renderIntensity(image, g, mapping, out, threads);  // clears, when asked to
        return;
    }
    if (g.width <= 0 || g.height <= 0)
        return;
    const ImageDescriptor &d = mem->descriptor();
    // Fused when the label map (8-bit) shares the image's voxel grid: its voxel of a pixel
    // has the image's nearest voxel's index.
    const bool fused = lab && mapping.interpolation <= 1 && d.channels == 1
                       && !needsPointSampling(image, mapping) && !labels.deformation()
                       && colors.size() >= 256 && lab->descriptor().pixelType == PixelType::UInt8
                       && lab->descriptor().channels == 1 && !colors.empty()
                       && d.pixelType != PixelType::Half
                       && lab->descriptor().isApprox(d, ImageDescriptor::CompareSize
                                                            | ImageDescriptor::CompareSpacing)
                       && image.matrix().isApprox(labels.matrix(), 1e-12);
    if (!fused) {
        renderIntensity(image, g, mapping, out, threads);
        renderLabels(labels, g, colors, out, threads);
        return;
    }
    threads = threads <= 0 ? defaultThreads() : threads;
    const auto *labelData = static_cast<const uint8_t *>(lab->rawPointer());
    const auto labelRows = LabelRowIndex::of(labels, threads);
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        renderIntensityTyped(image, typed.pointer(), g, mapping, out, threads, labelData, &colors,
                             labelRows.get());
    });
}

IntensityMapping SliceSampler::mappingFor(const SharedImageSet &set, int interpolation)
{
    IntensityMapping m;
    m.interpolation = interpolation;
    const SharedImage *frame = set.img();
    if (!frame)
        return m;
    const ImageDescriptor &d = frame->descriptor();
    const auto *options = set.components().get<DisplayOptions2d>();
    if (options) {
        m.alpha = std::clamp(options->alpha(), 0.0, 1.0);
        m.maskingMode = int(options->maskingMode());
        m.maskingColor = premultiplied(options->maskingColor(), 1.0);
    }
    if (options && options->window() > 0.0) {
        const double a = d.toStored(options->level() - options->window() / 2.0);
        const double b = d.toStored(options->level() + options->window() / 2.0);
        m.lo = std::min(a, b);
        m.hi = std::max(a, b);
        return m;
    }
    if (d.channels >= 3 && d.pixelType == PixelType::UInt8) {
        m.lo = 0.0;
        m.hi = 255.0;
        return m;
    }
    std::pair<double, double> range;
    if (const auto *histogram = set.components().get<HistogramDataComponent>())
        range = histogram->minmax(-1);
    else
        range = HistogramDataComponent(&set).minmax(-1);
    if (std::isfinite(range.first) && std::isfinite(range.second)) {
        m.lo = range.first;
        m.hi = range.second;
    }
    return m;
}

LabelColorTable SliceSampler::colorsFor(const SharedImageSet &set)
{
    const auto *labels = set.components().get<LabelDataComponent>();
    const auto *options = set.components().get<DisplayOptions2d>();
    const double alpha = options ? std::clamp(options->alpha(), 0.0, 1.0) : 1.0;
    int maxValue = 255;
    if (labels && !labels->labelConfigs().empty())
        maxValue = std::max(maxValue, std::min(65535, labels->labelConfigs().rbegin()->first));
    LabelColorTable table(size_t(maxValue) + 1, 0u);
    if (labels && !labels->visible2d())
        return table;
    for (int v = 1; v <= maxValue; ++v) {
        LabelDataComponent::LabelConfig config;
        if (labels && labels->hasLabel(v))
            config = labels->labelConfigs().at(v);
        else if (v <= 255)
            config = LabelDataComponent::defaultLabelConfig(v);
        else
            continue;
        if (config.visible2d)
            table[size_t(v)] = premultiplied(config.color, alpha);
    }
    return table;
}

QImage SliceSampler::render(const std::vector<const SharedImageSet *> &sets, const SliceGeometry &g,
                            const QColor &background, int interpolation, int threads, int blending)
{
    if (g.width <= 0 || g.height <= 0)
        return {};
    QImage out(g.width, g.height, QImage::Format_ARGB32_Premultiplied);
    auto *pixels = reinterpret_cast<uint32_t *>(out.bits());
    threads = threads <= 0 ? defaultThreads() : threads;
    // The first image clears each row to the background as it draws it; before a label map
    // or when nothing is drawn, the rows are cleared on their own.
    std::optional<uint32_t> clear
        = qPremultiply((background.isValid() ? background : QColor(Qt::black)).rgba());
    for (size_t k = 0; k < sets.size(); ++k) {
        const SharedImageSet *set = sets[k];
        if (!set || !set->img())
            continue;
        if (set->modality() == Modality::Label) {
            if (clear)
                clearRows(pixels, g, *std::exchange(clear, std::nullopt), threads);
            renderLabels(*set->img(), g, colorsFor(*set), pixels, threads);
            continue;
        }
        // An image followed by its label map is drawn in one pass over both.
        const SharedImageSet *next = k + 1 < sets.size() ? sets[k + 1] : nullptr;
        if (next && next->img() && next->modality() == Modality::Label) {
            IntensityMapping mapping = mappingFor(*set, interpolation);
            mapping.blending = blending;
            mapping.clearTo = std::exchange(clear, std::nullopt);
            renderIntensityWithLabels(*set->img(), *next->img(), g, mapping, colorsFor(*next),
                                      pixels, threads);
            ++k;
            continue;
        }
        IntensityMapping mapping = mappingFor(*set, interpolation);
        mapping.blending = blending;
        mapping.clearTo = std::exchange(clear, std::nullopt);
        renderIntensity(*set->img(), g, mapping, pixels, threads);
    }
    if (clear)
        clearRows(pixels, g, *clear, threads);
    return out;
}

int SliceSampler::defaultThreads()
{
    return std::min(4, Detail::poolThreads());
}

}  // namespace Quarvex::GUI
