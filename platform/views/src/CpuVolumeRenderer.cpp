#include "ParallelRows.h"

#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>

#include <Eigen/LU>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace Quarvex::GUI {

namespace {

/// Runs fn(begin, end) over `rows` rows in chunks of a few rows on `threads` threads (the
/// caller's and threads started for it, at a lower priority if asked), none of the shared
/// pool's.
void rowsOnOwnThreads(int rows, int threads, bool lowPriority,
                      const std::function<void(int, int)> &fn)
{
    constexpr int kChunk = 4;
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int begin = next.fetch_add(kChunk); begin < rows; begin = next.fetch_add(kChunk))
            fn(begin, std::min(rows, begin + kChunk));
    };
    std::vector<std::thread> helpers;
    const int count = std::clamp((rows + kChunk - 1) / kChunk, 1, std::max(1, threads));
    for (int i = 1; i < count; ++i)
        helpers.emplace_back([&] {
            if (lowPriority)
                Threading::lowerCurrentThreadPriority();
            work();
        });
    work();
    for (std::thread &t : helpers)
        t.join();
}

std::atomic<uint64_t> s_renders{0};

/// A ray in continuous voxel coordinates, clipped to the volume.
struct Ray
{
    Eigen::Vector3d start;  // voxel coordinates at t = 0
    Eigen::Vector3d step;   // voxel coordinates per sample
    Eigen::Vector3d worldStart, worldStep;
    int samples = 0;
};

std::optional<Ray> makeRay(const SharedImage &image, const GL::ViewState &state, double x, double y,
                           double stepFactor)
{
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d front = state.unproject(x, y, 0.0);
    const Eigen::Vector3d back = state.unproject(x, y, 1.0);
    const Eigen::Vector3d dir = (back - front).normalized();
    const double stepMm = std::max(1e-3, d.spacing.minCoeff() * stepFactor);
    const Eigen::Vector3d p0 = image.worldToPixel(front);
    const Eigen::Vector3d pStep = image.worldToPixel(front + dir * stepMm) - p0;
    const double length = (back - front).norm() / stepMm;
    double t0 = 0.0, t1 = length;
    const int n[3] = {d.width, d.height, d.slices};
    for (int a = 0; a < 3; ++a) {
        const double lo = -0.5, hi = n[a] - 0.5;
        if (std::abs(pStep[a]) < 1e-12) {
            if (p0[a] < lo || p0[a] > hi)
                return std::nullopt;
            continue;
        }
        double ta = (lo - p0[a]) / pStep[a], tb = (hi - p0[a]) / pStep[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (!(t1 > t0))
        return std::nullopt;
    const double first = std::ceil(t0);
    Ray r;
    r.start = p0 + first * pStep;
    r.step = pStep;
    r.worldStart = front + dir * stepMm * first;
    r.worldStep = dir * stepMm;
    r.samples = int(std::floor(t1) - first) + 1;
    return r;
}

template <class T> double trilinear(const TypedImage<T> &img, const Eigen::Vector3d &p)
{
    const ImageDescriptor &d = img.descriptor();
    const int n[3] = {d.width, d.height, d.slices};
    int i0[3], i1[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        const double v = std::clamp(p[a], 0.0, double(n[a] - 1));
        i0[a] = int(v);
        i1[a] = std::min(i0[a] + 1, n[a] - 1);
        f[a] = v - i0[a];
    }
    // Offsets of the eight neighbours in the interleaved layout (channel 0), worked out once.
    const size_t c = size_t(d.channels);
    const size_t x0 = c * size_t(i0[0]), x1 = c * size_t(i1[0]);
    const size_t row = c * size_t(d.width), plane = row * size_t(d.height);
    const size_t y0 = row * size_t(i0[1]), y1 = row * size_t(i1[1]);
    const size_t z0 = plane * size_t(i0[2]), z1 = plane * size_t(i1[2]);
    const T *data = img.pointer();
    const T *r00 = data + y0 + z0, *r10 = data + y1 + z0, *r01 = data + y0 + z1,
            *r11 = data + y1 + z1;
    const double c00 = double(r00[x0]) * (1 - f[0]) + double(r00[x1]) * f[0];
    const double c10 = double(r10[x0]) * (1 - f[0]) + double(r10[x1]) * f[0];
    const double c01 = double(r01[x0]) * (1 - f[0]) + double(r01[x1]) * f[0];
    const double c11 = double(r11[x0]) * (1 - f[0]) + double(r11[x1]) * f[0];
    const double c0 = c00 * (1 - f[1]) + c10 * f[1];
    const double c1 = c01 * (1 - f[1]) + c11 * f[1];
    return c0 * (1 - f[2]) + c1 * f[2];
}

/// Central differences of the trilinear field, in voxel units.
template <class T> Eigen::Vector3d gradient(const TypedImage<T> &img, const Eigen::Vector3d &p)
{
    Eigen::Vector3d g;
    for (int a = 0; a < 3; ++a) {
        const Eigen::Vector3d e = Eigen::Vector3d::Unit(a);
        g[a] = (trilinear(img, p + e) - trilinear(img, p - e)) / 2.0;
    }
    return g;
}

/// The value mapping of CpuVolumeRenderer::classify, inlined into the sample loops.
inline Eigen::Vector4d classifyValue(const GL::VolumeItem &item, double stored)
{
    if (item.transferFunction)
        return item.transferFunction->map(stored / item.scale - item.shift);
    const double t = item.hi > item.lo
                         ? std::clamp((stored - item.lo) / (item.hi - item.lo), 0.0, 1.0)
                         : (stored > item.lo ? 1.0 : 0.0);
    return {t, t, t, t};
}

/// x^unit for the opacity correction. The renderer's steps give units of 1/4 and 1/8, which
/// are square roots taken twice or three times: the same value as std::pow up to rounding, at a
/// fraction of its cost in the sample loop.
double opacityPower(double x, double unit)
{
    if (unit == 0.25)
        return std::sqrt(std::sqrt(x));
    if (unit == 0.125)
        return std::sqrt(std::sqrt(std::sqrt(x)));
    return std::pow(x, unit);
}

uint32_t toPremultiplied(double r, double g, double b, double a)
{
    a = std::clamp(a, 0.0, 1.0);
    const auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

/// Nearest label values of a label frame at continuous voxel coordinates; 8-bit maps (the
/// usual kind) are read directly.
class LabelLookup
{
public:
    explicit LabelLookup(const SharedImage &labels)
        : m_mem(*labels.mem())
        , m_d(labels.descriptor())
    {
        if (m_d.pixelType == PixelType::UInt8)
            m_u8 = static_cast<const TypedImage<uint8_t> &>(m_mem).pointer();
    }
    /// The value at the voxel nearest to p; -1 outside the frame.
    double at(const Eigen::Vector3d &p) const
    {
        const int x = int(std::lround(p.x())), y = int(std::lround(p.y())),
                  z = int(std::lround(p.z()));
        if (x < 0 || y < 0 || z < 0 || x >= m_d.width || y >= m_d.height || z >= m_d.slices)
            return -1.0;
        const size_t i
            = ((size_t(z) * size_t(m_d.height) + size_t(y)) * size_t(m_d.width) + size_t(x))
              * size_t(m_d.channels);
        return m_u8 ? double(m_u8[i]) : m_mem.valueAtIndex(i);
    }

private:
    const MemImage &m_mem;
    const ImageDescriptor &m_d;
    const uint8_t *m_u8 = nullptr;
};

/// The labels along a ray: label voxel coordinates of sample s are start + s · step.
struct LabelRay
{
    const GL::VolumeLabels *labels = nullptr;
    const LabelLookup *lookup = nullptr;
    Eigen::Vector3d start, step;
    Eigen::Matrix3d toWorld;  ///< label voxel gradient → world

    /// The shown colour at sample s, 0 where no shown label lies.
    uint32_t colorAt(int s) const { return labels->colorOf(lookup->at(start + double(s) * step)); }
    /// Light of the label surface at sample s: the outward normal of the shown labels around it.
    double light(int s, const Eigen::Vector3d &view) const
    {
        const Eigen::Vector3d p = start + double(s) * step;
        Eigen::Vector3d g;
        for (int a = 0; a < 3; ++a) {
            const Eigen::Vector3d e = Eigen::Vector3d::Unit(a);
            const auto shown = [&](const Eigen::Vector3d &q) {
                return labels->colorOf(lookup->at(q)) != 0u ? 1.0 : 0.0;
            };
            g[a] = (shown(p + e) - shown(p - e)) / 2.0;
        }
        return CpuVolumeRenderer::shade(toWorld * g, view);
    }
    /// The label colour lit by `light`, premultiplied by `alpha`.
    static Eigen::Vector4d premultiplied(uint32_t rgb, double light, double alpha)
    {
        return {((rgb >> 16) & 0xff) / 255.0 * light * alpha,
                ((rgb >> 8) & 0xff) / 255.0 * light * alpha, (rgb & 0xff) / 255.0 * light * alpha,
                alpha};
    }
};

/// The OpenGL ray caster's value tables: 256 entries over the frame's range, each component
/// rounded to 8 bits, read with linear interpolation as a texture is.
class ShaderTables
{
public:
    ShaderTables(const GL::VolumeItem &item, const MemImage &mem, double stepUnit)
    {
        const ImageDescriptor &d = mem.descriptor();
        const size_t count = size_t(d.width) * size_t(d.height) * size_t(d.slices);
        double lo = 1e300, hi = -1e300;
        const size_t channels = size_t(d.channels);
        visitTyped(const_cast<MemImage &>(mem), [&](const auto &typed) {
            const auto *p = typed.pointer();
            for (size_t i = 0; i < count; ++i) {
                const double v = double(p[i * channels]);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        });
        m_min = lo;
        m_span = hi > lo ? hi - lo : 1.0;
        const auto byte
            = [](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; };
        for (int i = 0; i < 256; ++i) {
            const Eigen::Vector4d c = classifyValue(item, lo + (hi - lo) * i / 255.0);
            for (int k = 0; k < 4; ++k) {
                m_value[i][k] = byte(c[k]);
                m_step[i][k]
                    = k < 3 ? byte(c[k])
                            : byte(1.0 - opacityPower(1.0 - std::min(c[3], 0.999), stepUnit));
            }
        }
    }
    /// Colour and opacity of a stored value.
    Eigen::Vector4d value(double stored) const { return lerp(m_value, stored); }
    /// Colour and the opacity of one step.
    Eigen::Vector4d step(double stored) const { return lerp(m_step, stored); }

private:
    Eigen::Vector4d lerp(const Eigen::Vector4d (&table)[256], double stored) const
    {
        // The texture holds 16-bit normalised values.
        const double t
            = std::round(std::clamp((stored - m_min) / m_span, 0.0, 1.0) * 65535.0) / 65535.0;
        const double x = t * 255.0;
        const int i = std::min(254, int(x));
        const double f = x - i;
        return table[i] * (1.0 - f) + table[i + 1] * f;
    }

    double m_min = 0.0, m_span = 1.0;
    Eigen::Vector4d m_value[256];
    Eigen::Vector4d m_step[256];
};

}  // namespace

std::shared_ptr<GL::VolumeLabels> CpuVolumeRenderer::labelsFor(const SharedImageSet &labelMap)
{
    const SharedImage *frame = labelMap.img();
    if (!frame || !frame->mem())
        return nullptr;
    const auto *component = labelMap.components().get<LabelDataComponent>();
    if (component && !component->visible3d())
        return nullptr;
    const auto *options = labelMap.components().get<DisplayOptions3d>();
    const double opacity = options ? std::clamp(options->alpha(), 0.0, 1.0) : 1.0;
    if (opacity <= 0.0)
        return nullptr;
    int maxValue = 255;
    if (component && !component->labelConfigs().empty())
        maxValue = std::max(maxValue, std::min(65535, component->labelConfigs().rbegin()->first));
    auto labels = std::make_shared<GL::VolumeLabels>();
    labels->colors.assign(size_t(maxValue) + 1, 0u);
    bool any = false;
    for (int v = 1; v <= maxValue; ++v) {
        LabelDataComponent::LabelConfig config;
        if (component && component->hasLabel(v))
            config = component->labelConfigs().at(v);
        else if (v <= 255)
            config = LabelDataComponent::defaultLabelConfig(v);
        else
            continue;
        if (!config.visible3d || config.color[3] <= 0.0)
            continue;
        const auto byte
            = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
        labels->colors[size_t(v)] = 0xff000000u | (byte(config.color[0]) << 16)
                                    | (byte(config.color[1]) << 8) | byte(config.color[2]);
        any = true;
    }
    if (!any)
        return nullptr;
    labels->image = labelMap.getShared(-1);
    labels->opacity = opacity;
    return labels;
}

std::shared_ptr<GL::VolumeItem> CpuVolumeRenderer::itemFor(const SharedImageSet &set,
                                                           int renderMode)
{
    const SharedImage *frame = set.img();
    if (!frame || !frame->mem())
        return nullptr;
    auto item = std::make_shared<GL::VolumeItem>();
    item->image = set.getShared(-1);
    item->renderMode = renderMode;
    const ImageDescriptor &d = frame->descriptor();
    item->shift = d.shift;
    item->scale = d.scale;
    const auto *options = set.components().get<DisplayOptions3d>();
    if (options && !options->transferFunction().controlPoints().empty())
        item->transferFunction = std::make_shared<TransferFunction>(options->transferFunction());
    if (options && options->window() > 0.0) {
        const double a = d.toStored(options->level() - options->window() / 2.0);
        const double b = d.toStored(options->level() + options->window() / 2.0);
        item->lo = std::min(a, b);
        item->hi = std::max(a, b);
    } else {
        std::pair<double, double> range;
        if (const auto *h = set.components().get<HistogramDataComponent>())
            range = h->minmax(-1);
        else
            range = HistogramDataComponent(&set).minmax(-1);
        if (std::isfinite(range.first) && std::isfinite(range.second)) {
            item->lo = range.first;
            item->hi = range.second;
        }
    }
    return item;
}

double CpuVolumeRenderer::isoValue(const GL::VolumeItem &item)
{
    return (item.lo + item.hi) / 2.0;
}

Eigen::Vector3d CpuVolumeRenderer::surfaceColor(const GL::VolumeItem &item)
{
    if (!item.transferFunction)
        return Eigen::Vector3d::Ones();
    return classify(item, isoValue(item)).head<3>();
}

Eigen::Matrix3d CpuVolumeRenderer::gradientToWorld(const SharedImage &image)
{
    const Eigen::Vector3d o = image.pixelToWorld(Eigen::Vector3d::Zero());
    Eigen::Matrix3d j;
    for (int a = 0; a < 3; ++a)
        j.col(a) = image.pixelToWorld(Eigen::Vector3d::Unit(a)) - o;
    return j.inverse().transpose();
}

double CpuVolumeRenderer::shade(const Eigen::Vector3d &normal, const Eigen::Vector3d &view)
{
    const double length = normal.norm();
    if (!(length > 1e-9))
        return 1.0;
    return kAmbient + (1.0 - kAmbient) * std::abs(normal.dot(view) / length);
}

Eigen::Vector4d CpuVolumeRenderer::classify(const GL::VolumeItem &item, double stored)
{
    return classifyValue(item, stored);
}

QImage CpuVolumeRenderer::render(const GL::VolumeItem &item, const GL::ViewState &state,
                                 int maxSize)
{
    return render(item, state, maxSize, VolumeCastControl{});
}

namespace {

/// View pixels per cast pixel along each axis.
double castFactor(const Eigen::Vector2i &size, int maxSize)
{
    return std::max(1.0, double(std::max(size.x(), size.y())) / std::max(1, maxSize));
}

}  // namespace

QSize CpuVolumeRenderer::castSize(const GL::ViewState &state, int maxSize)
{
    const Eigen::Vector2i size = state.viewportSize();
    if (size.x() <= 0 || size.y() <= 0)
        return {};
    const double factor = castFactor(size, maxSize);
    return {std::max(1, int(size.x() / factor)), std::max(1, int(size.y() / factor))};
}

QRect CpuVolumeRenderer::castRegion(const GL::ViewState &state, int maxSize,
                                    const SharedImage &frame, const Eigen::Vector3i &lower,
                                    const Eigen::Vector3i &upper)
{
    const QSize size = castSize(state, maxSize);
    const QRect all(QPoint(0, 0), size);
    if (size.isEmpty() || (upper.array() < lower.array()).any())
        return {};
    // A sample reads the voxels within two of it (trilinear values and their central
    // differences; a label's nearest voxel and the neighbours that light its surface): every
    // sample that reads one of the box's voxels lies in the box grown by that much. The view is
    // orthographic, so a ray meets the grown box only where its pixel lies within the box's
    // projection.
    constexpr double kReach = 2.5;
    const double factor = castFactor(state.viewportSize(), maxSize);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int corner = 0; corner < 8; ++corner) {
        Eigen::Vector3d p;
        for (int a = 0; a < 3; ++a)
            p[a] = (corner >> a) & 1 ? upper[a] + kReach : lower[a] - kReach;
        // Screen position of the corner, in cast pixels whose centres lie at whole numbers.
        const Eigen::Vector3d s = state.project(frame.pixelToWorld(p));
        if (!std::isfinite(s.x()) || !std::isfinite(s.y()))
            return all;
        x0 = std::min(x0, s.x() / factor - 0.5);
        x1 = std::max(x1, s.x() / factor - 0.5);
        y0 = std::min(y0, s.y() / factor - 0.5);
        y1 = std::max(y1, s.y() / factor - 0.5);
    }
    const auto clampTo = [](double v, int hi) { return int(std::clamp(v, -1.0, double(hi))); };
    const int left = clampTo(std::floor(x0) - 1, size.width()),
              right = clampTo(std::ceil(x1) + 1, size.width()),
              top = clampTo(std::floor(y0) - 1, size.height()),
              bottom = clampTo(std::ceil(y1) + 1, size.height());
    return QRect(QPoint(left, top), QPoint(right, bottom)) & all;
}

QImage CpuVolumeRenderer::render(const GL::VolumeItem &item, const GL::ViewState &state,
                                 int maxSize, const VolumeCastControl &control)
{
    const QSize castPixels = castSize(state, maxSize);
    if (!item.image || !item.image->mem() || castPixels.isEmpty())
        return {};
    const int w = castPixels.width(), h = castPixels.height();
    const double factor = castFactor(state.viewportSize(), maxSize);
    QImage fresh;
    QRect region(0, 0, w, h);
    if (control.into) {
        if (control.into->size() != castPixels
            || control.into->format() != QImage::Format_ARGB32_Premultiplied)
            return {};
        region &= control.region;
    } else {
        fresh = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        fresh.fill(Qt::transparent);
    }
    QImage &out = control.into ? *control.into : fresh;
    const bool partial = control.into != nullptr;
    const std::vector<uint8_t> *only
        = partial && control.only && control.only->size() == size_t(w) * size_t(h) ? control.only
                                                                                   : nullptr;
    std::vector<uint8_t> *met = control.labelMet;
    if (met && met->size() != size_t(w) * size_t(h))
        met->assign(size_t(w) * size_t(h), 0);
    if (region.isEmpty())
        return out;
    s_renders.fetch_add(1, std::memory_order_relaxed);
    // The rows are written from several threads: the picture is made the only holder of its
    // pixels here, once.
    out.bits();
    const SharedImage &image = *item.image;
    const double stepFactor = item.lowQuality ? 1.0 : 0.5;
    std::optional<ShaderTables> tables;
    if (control.shaderTables)
        tables.emplace(item, *image.mem(), stepFactor * 0.25);
    const Eigen::Matrix3d toWorld = gradientToWorld(image);
    const double iso = isoValue(item);
    const Eigen::Vector3d surface = surfaceColor(item);
    const double imageAlpha = std::clamp(item.alpha, 0.0, 1.0);
    // A label frame known to be all zero (a label map just made) shows no label anywhere: it is
    // not read, so its pages stay out of memory and a fresh map costs the cast nothing.
    const GL::VolumeLabels *labels = item.labels && item.labels->image && item.labels->image->mem()
                                             && !item.labels->image->isKnownZero()
                                         ? item.labels.get()
                                         : nullptr;
    std::optional<LabelLookup> lookup;
    Eigen::Matrix3d labelToWorld = Eigen::Matrix3d::Identity();
    if (labels) {
        lookup.emplace(*labels->image);
        labelToWorld = gradientToWorld(*labels->image);
    }
    const auto cancelled
        = [&control] { return control.cancel && control.cancel->load(std::memory_order_relaxed); };
    visitTyped(const_cast<MemImage &>(*image.mem()), [&](auto &typed) {
        // The premultiplied colour of one ray (0 where nothing shows); `labelSeen` tells whether
        // it met a shown label surface.
        const auto castRay = [&](const Ray &ray, bool &labelSeen) -> uint32_t {
            Eigen::Vector3d p = ray.start;
            const Eigen::Vector3d view = ray.worldStep.normalized();
            LabelRay labelRay;
            if (labels) {
                labelRay.labels = labels;
                labelRay.lookup = &*lookup;
                labelRay.start = labels->image->worldToPixel(ray.worldStart);
                labelRay.step
                    = labels->image->worldToPixel(ray.worldStart + ray.worldStep) - labelRay.start;
                labelRay.toWorld = labelToWorld;
            }
            // The first shown label along the ray, as a premultiplied surface colour.
            const auto labelSurface = [&](int s, uint32_t rgb) {
                labelSeen = true;
                return LabelRay::premultiplied(rgb, labelRay.light(s, view), labels->opacity);
            };
            if (item.renderMode == 1 || item.renderMode == 2 || item.renderMode == 3) {
                double best = item.renderMode == 2 ? 1e300 : -1e300, sum = 0.0;
                std::optional<Eigen::Vector4d> label;
                for (int s = 0; s < ray.samples; ++s, p += ray.step) {
                    const double v = trilinear(typed, p);
                    sum += v;
                    best = item.renderMode == 2 ? std::min(best, v) : std::max(best, v);
                    if (labels && !label)
                        if (const uint32_t rgb = labelRay.colorAt(s))
                            label = labelSurface(s, rgb);
                }
                const double v = item.renderMode == 3 ? sum / ray.samples : best;
                const Eigen::Vector4d c = tables ? tables->value(v) : classifyValue(item, v);
                const double g = (item.transferFunction ? c[3] : c[0]) * imageAlpha;
                Eigen::Vector4d out(g, g, g, imageAlpha);
                if (label)
                    out = *label + (1.0 - (*label)[3]) * out;
                return toPremultiplied(out[0], out[1], out[2], out[3]);
            }
            if (item.renderMode == 4) {
                // The first crossing of the iso value, placed between the samples on either
                // side of it and lit by a light at the eye; a label met before it lies over it.
                double previous = 0.0;
                std::optional<Eigen::Vector4d> label;
                Eigen::Vector4d out = Eigen::Vector4d::Zero();
                for (int s = 0; s < ray.samples; ++s, p += ray.step) {
                    if (labels && !label)
                        if (const uint32_t rgb = labelRay.colorAt(s))
                            label = labelSurface(s, rgb);
                    const double v = trilinear(typed, p);
                    if (v >= iso) {
                        Eigen::Vector3d at = p;
                        if (s > 0 && v > previous)
                            at -= ray.step * ((v - iso) / (v - previous));
                        const double light = shade(toWorld * gradient(typed, at), view);
                        out = Eigen::Vector4d(surface[0] * light, surface[1] * light,
                                              surface[2] * light, 1.0)
                              * imageAlpha;
                        break;
                    }
                    previous = v;
                }
                if (label)
                    out = *label + (1.0 - (*label)[3]) * out;
                return out[3] > 0.0 ? toPremultiplied(out[0], out[1], out[2], out[3]) : 0u;
            }
            // Emission and absorption, front to back; opacity per half-voxel step. Shaded DVR
            // lights each sample's colour by the local gradient. The first shown label adds its
            // surface where the ray meets it.
            double r = 0, g = 0, b = 0, a = 0;
            bool labelDone = labels == nullptr;
            const double unit = stepFactor * 0.25;
            for (int s = 0; s < ray.samples && a < 0.99; ++s, p += ray.step) {
                if (!labelDone)
                    if (const uint32_t rgb = labelRay.colorAt(s)) {
                        labelDone = true;
                        const Eigen::Vector4d l = labelSurface(s, rgb);
                        r += (1 - a) * l[0];
                        g += (1 - a) * l[1];
                        b += (1 - a) * l[2];
                        a += (1 - a) * l[3];
                    }
                const double v = trilinear(typed, p);
                Eigen::Vector4d c = tables ? tables->step(v) : classifyValue(item, v);
                if (c[3] <= 0.0)
                    continue;
                if (item.renderMode == 5)
                    c.head<3>() *= shade(toWorld * gradient(typed, p), view);
                const double sa
                    = (tables ? c[3] : 1.0 - opacityPower(1.0 - std::min(c[3], 0.999), unit))
                      * imageAlpha;
                r += (1 - a) * sa * c[0];
                g += (1 - a) * sa * c[1];
                b += (1 - a) * sa * c[2];
                a += (1 - a) * sa;
            }
            return toPremultiplied(r, g, b, a);
        };
        const std::function<void(int, int)> rows = [&](int r0, int r1) {
            for (int j = region.top() + r0; j < region.top() + r1; ++j) {
                auto *line = reinterpret_cast<uint32_t *>(out.scanLine(j));
                const size_t rowStart = size_t(j) * size_t(w);
                for (int i = region.left(); i <= region.right(); ++i) {
                    // Checked for every ray: a cancelled cast lets go of its frames soon.
                    if (cancelled())
                        return;
                    if (only && !(*only)[rowStart + size_t(i)])
                        continue;
                    bool labelSeen = false;
                    const auto ray
                        = makeRay(image, state, (i + 0.5) * factor, (j + 0.5) * factor, stepFactor);
                    line[i] = ray ? castRay(*ray, labelSeen) : 0u;
                    if (met)
                        (*met)[rowStart + size_t(i)] = labelSeen ? 1 : 0;
                }
            }
        };
        if (control.ownThreads > 0)
            rowsOnOwnThreads(region.height(), control.ownThreads, control.lowPriority, rows);
        else
            Detail::parallelRows(region.height(), Detail::poolThreads(), rows);
    });
    if (cancelled())
        return {};
    return out;
}

uint64_t CpuVolumeRenderer::renderCount()
{
    return s_renders.load(std::memory_order_relaxed);
}

std::optional<Eigen::Vector3d> CpuVolumeRenderer::firstHit(const GL::VolumeItem &item,
                                                           const GL::ViewState &state,
                                                           const Eigen::Vector2i &px)
{
    if (!item.image || !item.image->mem())
        return std::nullopt;
    const auto ray = makeRay(*item.image, state, px.x() + 0.5, px.y() + 0.5, 0.5);
    if (!ray)
        return std::nullopt;
    std::optional<Eigen::Vector3d> hit;
    visitTyped(const_cast<MemImage &>(*item.image->mem()), [&](auto &typed) {
        Eigen::Vector3d p = ray->start;
        for (int s = 0; s < ray->samples; ++s, p += ray->step) {
            if (classifyValue(item, trilinear(typed, p))[3] > 0.05) {
                hit = ray->worldStart + s * ray->worldStep;
                return;
            }
        }
    });
    return hit;
}

}  // namespace Quarvex::GUI
