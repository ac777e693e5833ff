#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/ThumbnailManager.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Quarvex {

namespace {

struct Rgba
{
    double r = 0, g = 0, b = 0, a = 0;
};

/// `colour` with opacity `alpha` drawn over `background` (straight, not premultiplied, alpha).
QRgb over(const Rgba &colour, const Rgba &background)
{
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    if (colour.a == 1.0)  // opaque: the background does not show (the general form gives the same)
        return qRgba(byte(colour.r), byte(colour.g), byte(colour.b), 255);
    const double a = colour.a + background.a * (1.0 - colour.a);
    if (a <= 0.0)
        return qRgba(0, 0, 0, 0);
    const auto mix = [&](double c, double b) {
        const double v = (c * colour.a + b * background.a * (1.0 - colour.a)) / a;
        return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return qRgba(mix(colour.r, background.r), mix(colour.g, background.g),
                 mix(colour.b, background.b), int(std::lround(std::clamp(a, 0.0, 1.0) * 255.0)));
}

/// Source index of each of `count` output pixels over `extent` source pixels, at pixel centres.
std::vector<int> nearestIndices(int count, int extent)
{
    std::vector<int> indices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        indices[size_t(i)] = std::min(extent - 1, int((i + 0.5) * extent / count));
    return indices;
}

/// Stored-value range of the channels drawn (0, or 0..2 for colour) over slice `z` of `mem`,
/// NaN values left out; NaN when the slice holds no number.
std::pair<double, double> sliceRange(const MemImage &mem, int z, int drawnChannels)
{
    const ImageDescriptor &d = mem.descriptor();
    const size_t channels = size_t(d.channels);
    const size_t used = std::min(channels, size_t(drawnChannels));
    const size_t count = size_t(d.width) * size_t(d.height);
    const size_t first = size_t(z) * count * channels;
    const bool half = d.pixelType == PixelType::Half;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    const auto scan = [&](const auto &typed) {
        using T = typename std::decay_t<decltype(typed)>::ValueType;
        const T *p = typed.pointer() + first;
        if constexpr (std::is_integral_v<T>) {
            if (!half && used == channels) {
                const auto [mn, mx] = std::minmax_element(p, p + count * channels);
                lo = double(*mn);
                hi = double(*mx);
                return;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            for (size_t c = 0; c < used; ++c) {
                const size_t at = first + i * channels + c;
                const double v = half ? typed.valueAtIndex(at) : double(p[at - first]);
                if (std::isnan(v))
                    continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    };
    if (count == 0 || !visitTyped(const_cast<MemImage &>(mem), scan) || lo > hi)
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    return {lo, hi};
}

/// Stored-value range that maps to black .. white: the window when one is set, else the value
/// range of the slice that is drawn (scanning the whole volume would cost more than the picture).
std::pair<double, double> intensityRange(const MemImage &mem, int slice, int drawnChannels,
                                         const DisplayOptions2d *options)
{
    const ImageDescriptor &d = mem.descriptor();
    if (options && options->window() > 0.0) {
        // Window and level are original values; samples are compared as stored values.
        const double a = d.toStored(options->level() - options->window() / 2.0);
        const double b = d.toStored(options->level() + options->window() / 2.0);
        return {std::min(a, b), std::max(a, b)};
    }
    return sliceRange(mem, slice, drawnChannels);
}

/// Whether the picture's columns and rows run against the frame's x and y voxel axes, so that
/// it shows the slice as the axial view does: world x to the right, and world y downwards for
/// images stored top-down (the "topDown" property, true unless set), upwards otherwise.
std::pair<bool, bool> axialFlips(const SharedImageSet &set, const SharedImage &frame)
{
    bool topDown = true;
    set.properties().param("topDown", topDown);
    const Eigen::Vector3d origin = frame.pixelToWorld(Eigen::Vector3d::Zero());
    const Eigen::Vector3d x = frame.pixelToWorld(Eigen::Vector3d::UnitX()) - origin;
    const Eigen::Vector3d y = frame.pixelToWorld(Eigen::Vector3d::UnitY()) - origin;
    const bool columnsAgainstX = x.x() < 0.0;
    const bool rowsAgainstDown = topDown ? y.y() < 0.0 : y.y() > 0.0;
    return {columnsAgainstX, rowsAgainstDown};
}

}  // namespace

ThumbnailManager &ThumbnailManager::instance()
{
    static ThumbnailManager manager;
    return manager;
}

QImage ThumbnailManager::renderThumbnail(const SharedImageSet &set, const QSize &size,
                                         const QColor &background) const
{
    const SharedImage *frame = set.img();
    if (!frame || size.isEmpty() || !frame->mem())
        return {};
    const MemImage &mem = *frame->mem();
    const ImageDescriptor &d = mem.descriptor();
    if (d.width <= 0 || d.height <= 0 || d.slices <= 0)
        return {};

    const int slice = (d.slices - 1) / 2;
    const auto *options = set.components().get<DisplayOptions2d>();
    const double alpha = options ? std::clamp(options->alpha(), 0.0, 1.0) : 1.0;
    const Rgba bg{background.redF(), background.greenF(), background.blueF(), background.alphaF()};
    std::vector<int> xs = nearestIndices(size.width(), d.width);
    std::vector<int> ys = nearestIndices(size.height(), d.height);
    const auto [flipColumns, flipRows] = axialFlips(set, *frame);
    if (flipColumns)
        std::reverse(xs.begin(), xs.end());
    if (flipRows)
        std::reverse(ys.begin(), ys.end());
    QImage out(size, QImage::Format_ARGB32);

    if (set.modality() == Modality::Label) {
        // One colour per label value; values outside 0..255 stay transparent.
        const auto *labels = set.components().get<LabelDataComponent>();
        const bool shown = !labels || labels->visible2d();
        std::array<QRgb, 256> lut;
        for (int v = 0; v < 256; ++v) {
            LabelDataComponent::LabelConfig config = LabelDataComponent::defaultLabelConfig(v);
            if (labels && labels->hasLabel(v))
                config = labels->labelConfigs().at(v);
            const double a = shown && config.visible2d ? config.color[3] * alpha : 0.0;
            lut[size_t(v)] = over({config.color[0], config.color[1], config.color[2], a}, bg);
        }
        const QRgb outside = over({}, bg);
        for (int j = 0; j < size.height(); ++j) {
            auto *line = reinterpret_cast<QRgb *>(out.scanLine(j));
            for (int i = 0; i < size.width(); ++i) {
                const double v = mem.valueAt(xs[size_t(i)], ys[size_t(j)], slice, 0);
                line[i] = v >= 0 && v <= 255 ? lut[size_t(v)] : outside;
            }
        }
        return out;
    }

    const bool colour = d.channels >= 3;
    const auto range = intensityRange(mem, slice, colour ? 3 : 1, options);
    const double lo = range.first;
    const double span = range.second - lo;
    const auto level = [&](double stored) {
        if (!(span > 0.0))  // constant or empty slice, or NaN range
            return 0.0;
        return std::clamp((stored - lo) / span, 0.0, 1.0);
    };
    for (int j = 0; j < size.height(); ++j) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(j));
        for (int i = 0; i < size.width(); ++i) {
            const int x = xs[size_t(i)], y = ys[size_t(j)];
            const double r = level(mem.valueAt(x, y, slice, 0));
            const double g = colour ? level(mem.valueAt(x, y, slice, 1)) : r;
            const double b = colour ? level(mem.valueAt(x, y, slice, 2)) : r;
            line[i] = over({r, g, b, alpha}, bg);
        }
    }
    return out;
}

}  // namespace Quarvex
