#include "ParallelRows.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Slice.h>
#include <Quarvex/Views/SliceSampler.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
    const bool prefetch = (size_t(std::llabs(dq[1] >> 16)) * s.stride[1]
                           + size_t(std::llabs(dq[2] >> 16)) * s.stride[2])
                              * sizeof(T)
                          >= (size_t(32) << 16);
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

template <class T, class F>
void linearRow(const T *data, const RowSetup &s, const int64_t q[3], const int64_t dq[3], int begin,
               int end, int c, F &&fn)
{
    int ib, ie;
    interiorRange(s, q, dq, begin, end, ib, ie);
    if (ib > begin)
        linearRowClamped(data, s, q, dq, begin, ib, c, fn);
    if (ie > ib) {
        // Inside: fixed neighbour offsets, no clamping. Axes of one voxel stay at index 0.
        const bool volume = s.n[2] > 1;
        int64_t p[3], d[3];
        size_t st[3];
        for (int a = 0; a < 3; ++a) {
            const bool flat = s.n[a] == 1;
            p[a] = flat ? 0 : q[a] + ib * dq[a];
            d[a] = flat ? 0 : dq[a];
            st[a] = flat ? 0 : s.stride[a];
        }
        const size_t sx = st[0], sy = st[1], sz = st[2];
        int64_t p0 = p[0], p1 = p[1], p2 = p[2];
        constexpr float kFrac = float(1.0 / kOne);
        const T *base = data + c;
        if (volume) {
            // Rows that cross voxel rows or slices touch new cache lines at every sample: ask
            // for the lines of the sample a few steps ahead, so the misses overlap.
            constexpr int kAhead = 12;
            const bool prefetch
                = (size_t(std::abs(d[1] >> 16)) * sy + size_t(std::abs(d[2] >> 16)) * sz)
                      * sizeof(T)
                  >= (size_t(32) << 16);
            for (int i = ib; i < ie; ++i, p0 += d[0], p1 += d[1], p2 += d[2]) {
                const T *v
                    = base + size_t(p0 >> 32) * sx + size_t(p1 >> 32) * sy + size_t(p2 >> 32) * sz;
                if (prefetch) {
                    const int k = std::min(kAhead, ie - 1 - i);
                    const T *w = base + size_t((p0 + k * d[0]) >> 32) * sx
                                 + size_t((p1 + k * d[1]) >> 32) * sy
                                 + size_t((p2 + k * d[2]) >> 32) * sz;
                    __builtin_prefetch(w);
                    __builtin_prefetch(w + sy);
                    __builtin_prefetch(w + sz);
                    __builtin_prefetch(w + sz + sy);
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

template <class T>
void renderIntensityTyped(const SharedImage &image, const T *data, const SliceGeometry &g,
                          const IntensityMapping &m, uint32_t *out, int threads,
                          const uint8_t *labels = nullptr, const LabelColorTable *colors = nullptr)
{
    const RowSetup s(image, g);
    const GreyMap grey(m);
    const uint32_t a = uint32_t(std::lround(std::clamp(m.alpha, 0.0, 1.0) * 255.0));
    const bool opaque = a == 255;
    const int channels = image.descriptor().channels;
    const bool colour = channels >= 3;
    const bool linear = m.interpolation != 0;
    const auto pixel = [&](uint32_t r, uint32_t gg, uint32_t b) {
        if (opaque)
            return 0xff000000u | (r << 16) | (gg << 8) | b;
        return (a << 24) | (((r * a + 127) / 255) << 16) | (((gg * a + 127) / 255) << 8)
               | ((b * a + 127) / 255);
    };
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            int64_t q[3], dq[3];
            int begin, end;
            if (!s.row(j, g.width, q, dq, begin, end))
                continue;
            uint32_t *line = out + size_t(j) * size_t(g.width);
            const auto put = [&](int i, uint32_t p) { line[i] = opaque ? p : over(p, line[i]); };
            if (!colour && !linear && labels) {
                // A label map on the same voxel grid: its voxel has the same index.
                const size_t count = colors->size();
                nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
                    const uint32_t y = grey(float(*v));
                    uint32_t p = pixel(y, y, y);
                    p = opaque ? p : over(p, line[i]);
                    const uint8_t label = labels[size_t(v - data)];
                    if (label != 0 && label < count)
                        p = over((*colors)[label], p);
                    line[i] = p;
                });
            } else if (!colour && !linear) {
                nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
                    const uint32_t y = grey(float(*v));
                    put(i, pixel(y, y, y));
                });
            } else if (!colour) {
                linearRow(data, s, q, dq, begin, end, 0, [&](int i, float v) {
                    const uint32_t y = grey(v);
                    put(i, pixel(y, y, y));
                });
            } else if (!linear) {
                nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
                    put(i, pixel(grey(float(v[0])), grey(float(v[1])), grey(float(v[2]))));
                });
            } else {
                std::vector<float> ch[3];
                for (int c = 0; c < 3; ++c) {
                    ch[c].assign(size_t(g.width), 0.0f);
                    linearRow(data, s, q, dq, begin, end, c,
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
    const RowSetup s(image, g);
    const size_t count = colors.size();
    Detail::parallelRows(g.height, threads, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            int64_t q[3], dq[3];
            int begin, end;
            if (!s.row(j, g.width, q, dq, begin, end))
                continue;
            uint32_t *line = out + size_t(j) * size_t(g.width);
            nearestRow(data, s, q, dq, begin, end, [&](int i, const T *v) {
                const auto value = *v;
                if (value <= T(0) || double(value) >= double(count))
                    return;
                const uint32_t c = colors[size_t(value)];
                if (c >> 24)
                    line[i] = over(c, line[i]);
            });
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
        for (int j = 0; j < g.height; ++j) {
            int64_t q[3], dq[3];
            int begin, end;
            if (!s.row(j, g.width, q, dq, begin, end))
                continue;
            float *line = out + size_t(j) * size_t(g.width);
            if (interpolation == 0)
                nearestRow(data, s, q, dq, begin, end,
                           [&](int i, const auto *v) { line[i] = float(v[channel]); });
            else
                linearRow(data, s, q, dq, begin, end, channel,
                          [&](int i, float v) { line[i] = v; });
        }
    });
}

void SliceSampler::renderIntensity(const SharedImage &image, const SliceGeometry &g,
                                   const IntensityMapping &mapping, uint32_t *out, int threads)
{
    const MemImage *mem = image.mem();
    if (!mem || g.width <= 0 || g.height <= 0)
        return;
    if (mem->descriptor().pixelType == PixelType::Half)
        return;  // half images are drawn after conversion by their owners
    threads = threads <= 0 ? defaultThreads() : threads;
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        renderIntensityTyped(image, typed.pointer(), g, mapping, out, threads);
    });
}

void SliceSampler::renderLabels(const SharedImage &labels, const SliceGeometry &g,
                                const LabelColorTable &colors, uint32_t *out, int threads)
{
    const MemImage *mem = labels.mem();
    if (!mem || g.width <= 0 || g.height <= 0 || colors.empty())
        return;
    threads = threads <= 0 ? defaultThreads() : threads;
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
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
    if (!mem || g.width <= 0 || g.height <= 0)
        return;
    const ImageDescriptor &d = mem->descriptor();
    const bool fused = lab && mapping.interpolation == 0 && d.channels == 1
                       && lab->descriptor().pixelType == PixelType::UInt8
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
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        renderIntensityTyped(image, typed.pointer(), g, mapping, out, threads, labelData, &colors);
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
    if (options)
        m.alpha = std::clamp(options->alpha(), 0.0, 1.0);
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
                            const QColor &background, int interpolation, int threads)
{
    if (g.width <= 0 || g.height <= 0)
        return {};
    QImage out(g.width, g.height, QImage::Format_ARGB32_Premultiplied);
    out.fill(background.isValid() ? background : QColor(Qt::black));
    auto *pixels = reinterpret_cast<uint32_t *>(out.bits());
    for (size_t k = 0; k < sets.size(); ++k) {
        const SharedImageSet *set = sets[k];
        if (!set || !set->img())
            continue;
        if (set->modality() == Modality::Label) {
            renderLabels(*set->img(), g, colorsFor(*set), pixels, threads);
            continue;
        }
        // An image followed by its label map is drawn in one pass over both.
        const SharedImageSet *next = k + 1 < sets.size() ? sets[k + 1] : nullptr;
        if (next && next->img() && next->modality() == Modality::Label) {
            renderIntensityWithLabels(*set->img(), *next->img(), g, mappingFor(*set, interpolation),
                                      colorsFor(*next), pixels, threads);
            ++k;
            continue;
        }
        renderIntensity(*set->img(), g, mappingFor(*set, interpolation), pixels, threads);
    }
    return out;
}

int SliceSampler::defaultThreads()
{
    return std::min(4, Detail::poolThreads());
}

}  // namespace Quarvex::GUI
