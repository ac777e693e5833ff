/*
 * Computes value ranges, histograms and percentile windows for the frames of an image set. The
 * public methods look up the frame, lock the mutex and ask entryFor() for a cache entry, running a
 * scan only when the result is not stored. Entries belong to one version of a frame's memory, and
 * small frames are computed anew on each call. A pair of NaNs stands for no result, and
 * histogram() depends on minmax() for its range.
 */
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace Quarvex {

namespace {

// Marks a missing result; test it with std::isnan, as NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Whether the values of T are counted in a table of every possible value (8- and 16-bit
/// integers): a pass over the voxels then only increments counters.
template <class T> constexpr bool kCountedByValue = std::is_integral_v<T> && sizeof(T) <= 2;

/// Smallest and largest of n > 0 integers: a plain reduction the compiler vectorises (the
/// iterator-returning std::minmax_element is not).
template <class T> std::pair<T, T> integerMinmax(const T *p, size_t n)
{
    T lo = p[0];
    T hi = p[0];
    for (size_t i = 1; i < n; ++i) {
        lo = p[i] < lo ? p[i] : lo;
        hi = p[i] > hi ? p[i] : hi;
    }
    return {lo, hi};
}

/// How often each value of T occurs among p[0, n), indexed by the value minus T's lowest.
template <class T> std::vector<int64_t> valueCounts(const T *p, size_t n)
{
    // One counter per possible value: 256 for 8-bit and 65536 for 16-bit types.
    constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
    // Subtracting the lowest value makes signed types index from zero: for int8_t, -128 goes to 0
    // and -1 to 127.
    constexpr auto kLowest = int64_t(std::numeric_limits<T>::lowest());
    std::vector<int64_t> totals(kValues, 0);
    // Two tables of 32-bit counters, alternately: neighbouring equal voxels (most of an image)
    // do not wait on the same counter. Summed into the totals before they could overflow.
    constexpr size_t kChunk = size_t(1) << 30;
    std::vector<uint32_t> even(kValues), odd(kValues);
    for (size_t begin = 0; begin < n; begin += kChunk) {
        const size_t end = std::min(n, begin + kChunk);
        // The 32-bit tables are reused for each chunk, so counts already added to the totals must
        // be cleared.
        std::fill(even.begin(), even.end(), 0u);
        std::fill(odd.begin(), odd.end(), 0u);
        size_t i = begin;
        for (; i + 1 < end; i += 2) {
            ++even[size_t(int64_t(p[i]) - kLowest)];
            ++odd[size_t(int64_t(p[i + 1]) - kLowest)];
        }
        // Picks up the last voxel when the chunk has an odd length.
        if (i < end)
            ++even[size_t(int64_t(p[i]) - kLowest)];
        for (size_t v = 0; v < kValues; ++v)
            totals[v] += int64_t(even[v]) + int64_t(odd[v]);
    }
    return totals;
}

std::pair<double, double> scanMinmax(const MemImage &mem)
{
    // Starting from reversed infinities lets the first real value set both ends, and leaves lo
    // above hi if there is none.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    auto scan = [&](const auto &typed) {
        using T = typename std::decay_t<decltype(typed)>::ValueType;
        const T *p = typed.pointer();
        const size_t n = typed.elements();
        // Half-float bits do not order like numbers, so such images are converted through
        // valueAtIndex() even if their storage type is an integer.
        const bool half = typed.descriptor().pixelType == PixelType::Half;
        if constexpr (std::is_integral_v<T>) {
            if (!half && n > 0) {
                const auto [mn, mx] = integerMinmax(p, n);
                lo = double(mn);
                hi = double(mx);
                // Leaves only the lambda; the result travels through the captured lo and hi.
                return;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const double v = half ? typed.valueAtIndex(i) : double(p[i]);
            // NaNs are skipped so that they cannot affect the range.
            if (std::isnan(v))
                continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    // The const cast serves the call only; the scan just reads the pixels.
    visitTyped(const_cast<MemImage &>(mem), scan);
    // Still reversed means no usable value was found, for example in an empty or all-NaN image.
    if (lo > hi)
        return {kNaN, kNaN};
    return {lo, hi};
}

std::vector<int64_t> scanHistogram(const MemImage &mem, int bins, std::pair<double, double> range)
{
    // A NaN range comes from an image without usable values, so there is nothing to count.
    if (bins <= 0 || std::isnan(range.first))
        return {};
    std::vector<int64_t> counts(size_t(bins), 0);
    const double width = range.second - range.first;
    const size_t n = mem.elements();
    const auto binOf = [&](double v) {
        // For range 0 to 10 and 5 bins, 4 falls in bin 2. The maximum 10 computes to 5 and is
        // clamped into the last bin, 4. A constant image has width 0 and goes entirely to bin 0.
        const int bin = width > 0 ? int((v - range.first) / width * bins) : 0;
        return size_t(std::clamp(bin, 0, bins - 1));
    };
    const auto count = [&](double v) {
        // NaNs land in no bin, so the counts can sum to less than the number of elements.
        if (!std::isnan(v))
            counts[binOf(v)]++;
    };
    // Element types read directly; half floats through their conversion. Small integers are
    // counted by value first, and each value's count goes to the bin the value falls in.
    const bool typed = mem.descriptor().pixelType != PixelType::Half
                       && visitTyped(const_cast<MemImage &>(mem), [&](const auto &image) {
                              using T = typename std::decay_t<decltype(image)>::ValueType;
                              const auto *p = image.pointer();
                              if constexpr (kCountedByValue<T>) {
                                  const std::vector<int64_t> byValue = valueCounts(p, n);
                                  constexpr auto kLowest
                                      = int64_t(std::numeric_limits<T>::lowest());
                                  // The bin is worked out once per occurring value instead of once
                                  // per voxel: 1000 voxels of value 200 add 1000 to one bin in a
                                  // single step.
                                  for (size_t v = 0; v < byValue.size(); ++v)
                                      if (byValue[v] > 0)
                                          counts[binOf(double(int64_t(v) + kLowest))] += byValue[v];
                              } else {
                                  for (size_t i = 0; i < n; ++i)
                                      count(double(p[i]));
                              }
                          });
    // Taken for half floats and whenever visitTyped() reports that it did not handle the image.
    if (!typed)
        for (size_t i = 0; i < n; ++i)
            count(mem.valueAtIndex(i));
    return counts;
}

// Finds the values at two fractions of the sorted samples, as lower and upper ends of a display
// window. Small integers are ranked from a count table, other types by partial sorting. Both paths
// use the same stride and rank rule.
std::pair<double, double> scanWindow(const MemImage &mem, double lowFrac, double highFrac,
                                     bool original)
{
    const size_t n = mem.elements();
    if (n == 0)
        return {kNaN, kNaN};
    // Division rounded up, so the samples never exceed kMaxSamples: one element more than the
    // limit already gives stride 2.
    const size_t stride = std::max<size_t>(1, (n + HistogramDataComponent::kMaxSamples - 1)
                                                  / HistogramDataComponent::kMaxSamples);
    // The value of rank k among `taken` samples, for the fraction f of them.
    const auto rank = [](double fraction, size_t taken) {
        const double f = std::clamp(fraction, 0.0, 1.0);
        // Needs at least one sample, because taken - 1 would wrap at zero. With 101 samples,
        // fraction 0.25 gives rank 25.
        return size_t(std::llround(f * double(taken - 1)));
    };
    // Doubles as a flag: if the type is not counted by value, lo stays NaN, counted becomes false
    // and the sorting path below runs.
    double lo = kNaN;
    double hi = kNaN;
    const bool counted
        = mem.descriptor().pixelType != PixelType::Half
          && visitTyped(const_cast<MemImage &>(mem),
                        [&](const auto &image) {
                            using T = typename std::decay_t<decltype(image)>::ValueType;
                            if constexpr (kCountedByValue<T>) {
                                // Small integers: the samples counted by value, the ranks read from
                                // the running sums (the same values a sort of the samples gives).
                                constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
                                constexpr auto kLowest = int64_t(std::numeric_limits<T>::lowest());
                                std::vector<uint32_t> byValue(kValues, 0);
                                const T *p = image.pointer();
                                size_t taken = 0;
                                for (size_t i = 0; i < n; i += stride, ++taken)
                                    ++byValue[size_t(int64_t(p[i]) - kLowest)];
                                const auto valueOfRank = [&](size_t k) {
                                    // The first value whose running sum exceeds k holds rank k.
                                    // With three 0s and two 1s, rank 2 gives 0 (3 > 2) and rank 3
                                    // gives 1 (5 > 3).
                                    size_t below = 0;
                                    for (size_t v = 0; v < kValues; ++v) {
                                        below += byValue[v];
                                        if (below > k)
                                            return double(int64_t(v) + kLowest);
                                    }
                                    // Not reached for k below taken, since the sums end at taken.
                                    return kNaN;
                                };
                                lo = valueOfRank(rank(lowFrac, taken));
                                hi = valueOfRank(rank(highFrac, taken));
                            }
                        })
          && !std::isnan(lo);
    if (!counted) {
        std::vector<double> samples;
        samples.reserve(n / stride + 1);
        for (size_t i = 0; i < n; i += stride) {
            const double v = mem.valueAtIndex(i);
            // NaN has no place in an ordering and would break the selection by std::nth_element
            // below.
            if (!std::isnan(v))
                samples.push_back(v);
        }
        if (samples.empty())
            return {kNaN, kNaN};
        auto pick = [&](double fraction) {
            const size_t k = rank(fraction, samples.size());
            // Puts the k-th smallest sample in place without a full sort. The second call may
            // start from the reordered samples, because only their set matters.
            std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(k), samples.end());
            return samples[k];
        };
        lo = pick(lowFrac);
        hi = pick(highFrac);
    }
    // Written as a negation so that NaN fails too; equal ends, as in a constant image, also yield
    // no window.
    if (!(hi > lo))
        return {kNaN, kNaN};
    if (original) {
        lo = mem.descriptor().toOriginal(lo);
        hi = mem.descriptor().toOriginal(hi);
        // The mapping to original values can reverse the order, so the ends are put back in
        // ascending order.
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
    // The results belong to one image set, so there is no copy. DataComponentList takes null as a
    // sign to leave the component out of copies and saved state.
    return nullptr;
}

bool HistogramDataComponent::assign(const DataComponentBase &other)
{
    // Succeeds only for self-assignment; nothing is ever taken over from another component.
    return &other == this;
}

bool HistogramDataComponent::equals(const DataComponentBase &other) const
{
    const auto *o = dynamic_cast<const HistogramDataComponent *>(&other);
    // Equal means watching the same set; cached results play no part.
    return o && o->m_set == m_set;
}

// Returns the frame's cache entry, or null if the frame is too small to be worth caching. The
// caller must hold m_mutex, since this may insert into or reset the cache.
HistogramDataComponent::Entry *HistogramDataComponent::entryFor(const SharedImage &frame) const
{
    // Elements are divided by channels to compare pixels with the threshold; the lower limit of 1
    // prevents division by zero.
    if (frame.mem()->elements() / size_t(std::max(frame.descriptor().channels, 1))
        < kCacheThreshold)
        return nullptr;
    Entry &entry = m_cache[&frame];
    const uint64_t version = frame.memVersion();
    // A changed memory version drops the range, histograms and windows together, so results of old
    // pixels are not mixed with new ones.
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
    // Held during the scan as well, so a second caller waits and then finds the stored result of a
    // cached frame.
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
    // Takes no lock here because minmax() locks for itself.
    auto [lo, hi] = minmax(frame);
    lo = image->descriptor().toOriginal(lo);
    hi = image->descriptor().toOriginal(hi);
    // The conversion can turn the order around, so lo and hi are exchanged when needed.
    if (lo > hi)
        std::swap(lo, hi);
    return {lo, hi};
}

std::vector<int64_t> HistogramDataComponent::histogram(int frame, int bins) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image || bins <= 0)
        return {};
    // Must come before the lock: minmax() takes the same mutex, which is not recursive, and would
    // deadlock.
    const auto range = minmax(frame);
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryFor(*image);
    if (entry) {
        // Results are kept per bin count, so asking for 64 and 256 bins stores two histograms.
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
    // Both values must be present and finite, and the width positive; otherwise the set counts as
    // having no window of its own.
    if (!set.properties().param("windowWidth", width)
        || !set.properties().param("windowCenter", center) || !std::isfinite(width)
        || !std::isfinite(center) || width <= 0.0)
        return std::nullopt;
    return std::pair{width, center};
}

// Returns the lower and upper ends of the window, unlike ownWindowLevel(), which returns width and
// centre.
std::pair<double, double> HistogramDataComponent::computeAutoWindowing(double lowFrac,
                                                                       double highFrac, int frame,
                                                                       bool original) const
{
    const SharedImage *image = m_set ? m_set->get(frame) : nullptr;
    if (!image)
        return {kNaN, kNaN};
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry *entry = entryFor(*image);
    // Folds the flag into the second number: 0.99 stays 0.99 for original values and becomes -1.99
    // otherwise. For fractions from 0 to 1 the two ranges cannot meet.
    const auto key = std::make_pair(lowFrac, original ? highFrac : -1.0 - highFrac);
    if (entry) {
        auto it = entry->windows.find(key);
        if (it != entry->windows.end())
            return it->second;
    }
    const auto result = scanWindow(*image->mem(), lowFrac, highFrac, original);
    // Failed windows are stored as NaN pairs too, so a constant frame is not scanned again for the
    // same fractions.
    if (entry)
        entry->windows[key] = result;
    return result;
}

}  // namespace Quarvex
