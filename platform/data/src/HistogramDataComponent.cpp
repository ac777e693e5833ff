#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::pair<double, double> scanMinmax(const MemImage &mem)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    auto scan = [&](const auto &typed) {
        using T = typename std::decay_t<decltype(typed)>::ValueType;
        const T *p = typed.pointer();
        const size_t n = typed.elements();
        const bool half = typed.descriptor().pixelType == PixelType::Half;
        if constexpr (std::is_integral_v<T>) {
            if (!half && n > 0) {
                const auto [mn, mx] = std::minmax_element(p, p + n);
                lo = double(*mn);
                hi = double(*mx);
                return;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const double v = half ? typed.valueAtIndex(i) : double(p[i]);
            if (std::isnan(v))
                continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    visitTyped(const_cast<MemImage &>(mem), scan);
    if (lo > hi)
        return {kNaN, kNaN};
    return {lo, hi};
}

std::vector<int64_t> scanHistogram(const MemImage &mem, int bins, std::pair<double, double> range)
{
    if (bins <= 0 || std::isnan(range.first))
        return {};
    std::vector<int64_t> counts(size_t(bins), 0);
    const double width = range.second - range.first;
    const size_t n = mem.elements();
    const auto count = [&](double v) {
        if (std::isnan(v))
            return;
        int bin = width > 0 ? int((v - range.first) / width * bins) : 0;
        counts[size_t(std::clamp(bin, 0, bins - 1))]++;
    };
    // Element types read directly; half floats through their conversion.
    const bool typed = mem.descriptor().pixelType != PixelType::Half
                       && visitTyped(const_cast<MemImage &>(mem), [&](const auto &image) {
                              const auto *p = image.pointer();
                              for (size_t i = 0; i < n; ++i)
                                  count(double(p[i]));
                          });
    if (!typed)
        for (size_t i = 0; i < n; ++i)
            count(mem.valueAtIndex(i));
    return counts;
}

std::pair<double, double> scanWindow(const MemImage &mem, double lowFrac, double highFrac,
                                     bool original)
{
    const size_t n = mem.elements();
    if (n == 0)
        return {kNaN, kNaN};
    const size_t stride = std::max<size_t>(1, (n + HistogramDataComponent::kMaxSamples - 1)
                                                  / HistogramDataComponent::kMaxSamples);
    std::vector<double> samples;
    samples.reserve(n / stride + 1);
    for (size_t i = 0; i < n; i += stride) {
        const double v = mem.valueAtIndex(i);
        if (!std::isnan(v))
            samples.push_back(v);
    }
    if (samples.empty())
        return {kNaN, kNaN};
    auto pick = [&](double fraction) {
        const double f = std::clamp(fraction, 0.0, 1.0);
        const auto k = size_t(std::llround(f * double(samples.size() - 1)));
        std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(k), samples.end());
        return samples[k];
    };
    double lo = pick(lowFrac);
    double hi = pick(highFrac);
    if (!(hi > lo))
        return {kNaN, kNaN};
    if (original) {
        lo = mem.descriptor().toOriginal(lo);
        hi = mem.descriptor().toOriginal(hi);
        if (lo > hi)
            std::swap(lo, hi);
    }
    return {lo, hi};
}

}  // namespace

HistogramDataComponent::HistogramDataComponent(const SharedImageSet *set)
    : m_set(set)
{
}

std::string HistogramDataComponent::id() const
{
    return "HistogramDataComponent";
}

std::unique_ptr<DataComponentBase> HistogramDataComponent::clone() const
{
    return nullptr;
}

bool HistogramDataComponent::assign(const DataComponentBase &other)
{
    return &other == this;
}

bool HistogramDataComponent::equals(const DataComponentBase &other) const
{
    const auto *o = dynamic_cast<const HistogramDataComponent *>(&other);
    return o && o->m_set == m_set;
}

HistogramDataComponent::Entry *HistogramDataComponent::entryFor(const SharedImage &frame) const
{
    if (frame.mem()->elements() / size_t(std::max(frame.descriptor().channels, 1))
        < kCacheThreshold)
        return nullptr;
    Entry &entry = m_cache[&frame];
    const uint64_t version = frame.memVersion();
    if (entry.version != version) {
        entry = Entry();
        entry.version = version;
    }
    return &entry;
}

std::pair<double, double> HistogramDataComponent::minmax(int frame) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image)
        return {kNaN, kNaN};
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryFor(*image);
    if (entry && entry->hasMinmax)
        return entry->minmax;
    const auto result = scanMinmax(*image->mem());
    if (entry) {
        entry->minmax = result;
        entry->hasMinmax = true;
    }
    return result;
}

std::pair<double, double> HistogramDataComponent::minmaxOriginal(int frame) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image)
        return {kNaN, kNaN};
    auto [lo, hi] = minmax(frame);
    lo = image->descriptor().toOriginal(lo);
    hi = image->descriptor().toOriginal(hi);
    if (lo > hi)
        std::swap(lo, hi);
    return {lo, hi};
}

std::vector<int64_t> HistogramDataComponent::histogram(int frame, int bins) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image || bins <= 0)
        return {};
    const auto range = minmax(frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryFor(*image);
    if (entry) {
        auto it = entry->histograms.find(bins);
        if (it != entry->histograms.end())
            return it->second;
    }
    auto counts = scanHistogram(*image->mem(), bins, range);
    if (entry)
        entry->histograms[bins] = counts;
    return counts;
}

std::optional<std::pair<double, double>>
HistogramDataComponent::ownWindowLevel(const SharedImageSet &set)
{
    double width = 0.0;
    double center = 0.0;
    if (!set.properties().param("windowWidth", width)
        || !set.properties().param("windowCenter", center) || !std::isfinite(width)
        || !std::isfinite(center) || width <= 0.0)
        return std::nullopt;
    return std::pair{width, center};
}

std::pair<double, double> HistogramDataComponent::computeAutoWindowing(double lowFrac,
                                                                       double highFrac, int frame,
                                                                       bool original) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image)
        return {kNaN, kNaN};
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryFor(*image);
    const auto key = std::make_pair(lowFrac, original ? highFrac : -1.0 - highFrac);
    if (entry) {
        auto it = entry->windows.find(key);
        if (it != entry->windows.end())
            return it->second;
    }
    const auto result = scanWindow(*image->mem(), lowFrac, highFrac, original);
    if (entry)
        entry->windows[key] = result;
    return result;
}

}  // namespace Quarvex
