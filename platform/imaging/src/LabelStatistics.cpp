/*
 * Gathers, for each label of a label map, the mean, spread, range, counts and a representative
 * position of the image values under it. The public functions at the end pick the frame and the
 * linear mapping, then dispatch() turns the run-time element types into one instance of
 * accumulate(). That cuts rows into runs of equal labels, which addRun() folds into a table owned
 * by the thread; the tables are merged once a thread has no more rows. Only then are results
 * written out, so a cancelled pass adds nothing to its map, and computeLabelStatistics() returns
 * an empty vector.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/Half.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/LabelStatistics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace Quarvex {

namespace {

// Separates near-zero from positive for mapped values: |v| <= kEpsilon is near zero and v >
// kEpsilon is positive, so a value is counted in at most one of the two, and a clearly negative
// one in neither.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// One label's running statistics. Runs of equal labels along a row are summed in one go (two
// passes over values that are in cache) and merged with the pairwise update of mean and squared
// deviations, which stays accurate for large counts and large offsets.
struct Accumulator
{
    // An accumulator with count 0 holds only sentinels: min and lo start at the largest value, max
    // at the most negative and hi at -1, so the first run replaces them without a special case.
    // They must not be reported while count is 0.
    uint64_t count = 0;
    double mean = 0.0;
    double m2 = 0.0;
    double min = std::numeric_limits<double>::max();
    double max = -std::numeric_limits<double>::max();
    uint64_t nearZero = 0;
    uint64_t positive = 0;
    double sx = 0.0, sy = 0.0, sz = 0.0;  // coordinate sums, for the centroid
    int lo[3] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                 std::numeric_limits<int>::max()};
    int hi[3] = {-1, -1, -1};

    // Needs n > 0 or a non-zero count, since it divides by their sum. The old count is used in
    // both updates and therefore replaced last. Merging {3, 3} into {1, 1}: delta = 2, mean = 1 +
    // 2·2/4 = 2, m2 = 0 + 4·2·2/4 = 4, which is the squared deviation of 1, 1, 3, 3 from 2.
    void merge(uint64_t n, double runMean, double runM2)
    {
        const uint64_t total = count + n;
        const double delta = runMean - mean;
        mean += delta * double(n) / double(total);
        m2 += runM2 + delta * delta * double(count) * double(n) / double(total);
        count = total;
    }

    void merge(const Accumulator &o)
    {
        // An empty side adds nothing, and merging two empty ones would divide 0 by 0 and turn the
        // mean into NaN.
        if (o.count == 0)
            return;
        merge(o.count, o.mean, o.m2);
        min = std::min(min, o.min);
        max = std::max(max, o.max);
        nearZero += o.nearZero;
        positive += o.positive;
        sx += o.sx;
        sy += o.sy;
        sz += o.sz;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], o.lo[a]);
            hi[a] = std::max(hi[a], o.hi[a]);
        }
    }
};

// Accumulators by label value: a flat table for 8-bit labels, a hash map otherwise.
template <class L> class Table
{
public:
    // Creates the entry on first use. The flat index is shifted by the type's minimum, so for
    // int8_t label -128 lands at 0 and label 127 at 255.
    Accumulator &at(int64_t label)
    {
        if constexpr (sizeof(L) == 1)
            return m_flat[size_t(label - int64_t(std::numeric_limits<L>::min()))];
        else
            return m_map[label];
    }
    template <class F> void forEach(F &&f) const
    {
        // The flat table has a slot for each possible label, so the ones never seen are skipped by
        // their zero count. Map entries exist only because at() was called for them. Labels come
        // in ascending order from the flat table but in no defined order from the map.
        if constexpr (sizeof(L) == 1) {
            for (size_t i = 0; i < m_flat.size(); ++i) {
                if (m_flat[i].count)
                    f(int64_t(i) + int64_t(std::numeric_limits<L>::min()), m_flat[i]);
            }
        } else {
            for (const auto &[label, acc] : m_map)
                f(label, acc);
        }
    }

private:
    // Only 8-bit labels pay for 256 accumulators; for wider labels this member shrinks to an
    // unused char.
    std::conditional_t<sizeof(L) == 1, std::vector<Accumulator>, char> m_flat = makeFlat();
    std::unordered_map<int64_t, Accumulator> m_map;

    static auto makeFlat()
    {
        if constexpr (sizeof(L) == 1)
            return std::vector<Accumulator>(256);
        else
            return char(0);
    }
};

// Half-float elements, read through their bits.
struct HalfValue
{
    uint16_t bits;
};

template <class T> inline double toDouble(T v)
{
    if constexpr (std::is_same_v<T, HalfValue>)
        return double(HalfFloat::toFloat(v.bits));
    else
        return double(v);
}

// What a pass needs to know of the image and the label map. Channels are interleaved and x runs
// fastest, then y, then z; strides count elements, not bytes. The pointers are borrowed, so the
// image memory must outlive the pass.
struct Frame
{
    int width, height, slices;
    const void *values;
    int valueStride;  // channels of the image
    int channel;
    const void *labels;  // null: every label is 0 (a frame known to be zero, not read)
    int labelStride;     // channels of the label map
    double a, b;         // value = a · stored + b
};

template <class T>
void addStridedRun(Accumulator &acc, const T *values, int stride, int x0, int x1, double a,
                   double b, double &sum, double &mn, double &mx, uint64_t &nearZero,
                   uint64_t &positive);
inline void addPlace(Accumulator &acc, int x0, int x1, int y, int z);

// Elements of at most 16 bits are summed exactly as integers in stored values; the linear map
// to the reported values is applied to the run's results. The near-zero and positive tests of
// the mapped values become ranges of stored values, found exactly.
template <class T> constexpr bool kSmallInteger = std::is_integral_v<T> && sizeof(T) <= 2;

struct StoredRanges
{
    // Both ranges are inclusive, and lo > hi means empty. The default 1..0 matches no value.
    int32_t zeroLo = 1, zeroHi = 0;  // stored values whose mapped value is near zero
    int32_t posLo = 1, posHi = 0;    // stored values whose mapped value is above it
};

// Finds the two ranges by testing the same expression that the double path evaluates, so rounding
// cannot make the integer path count differently. With int16_t, a = 1 and b = -1024, only 1024 is
// near zero, and 1025..32767 is positive.
template <class T> StoredRanges storedRanges(double a, double b)
{
    const int64_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
    const auto nearZero = [&](int64_t v) { return std::abs(a * double(v) + b) <= kEpsilon; };
    const auto positive = [&](int64_t v) { return a * double(v) + b > kEpsilon; };
    // The smallest and largest v in [tmin, tmax] with pred(v), for a predicate true on one
    // interval: a guess from the real-valued bounds, corrected step by step.
    const auto interval = [&](auto pred, double guessLo, double guessHi, int32_t &lo, int32_t &hi) {
        int64_t l = std::clamp<int64_t>(int64_t(std::ceil(std::max(guessLo, -1e18))), tmin, tmax);
        int64_t h = std::clamp<int64_t>(int64_t(std::floor(std::min(guessHi, 1e18))), tmin, tmax);
        // Each bound first grows while the neighbour outside still satisfies pred, then shrinks
        // until it does itself. If no value does, l ends above h and the range is empty: for
        // uint8_t with a = 1 and b = 1000 both guesses clamp to 0, l moves on to 1 and the
        // near-zero range becomes 1..0.
        while (l > tmin && pred(l - 1))
            --l;
        while (l <= h && !pred(l))
            ++l;
        while (h < tmax && pred(h + 1))
            ++h;
        while (h >= l && !pred(h))
            --h;
        // int32_t also has room for tmax + 1, which l reaches when no stored value qualifies.
        lo = int32_t(l);
        hi = int32_t(h);
    };
    StoredRanges r;
    // With a zero slope the mapped value is b whatever is stored, so a range is either the whole
    // type or empty. The divisions by a below need this case out of the way.
    if (a == 0.0) {
        if (nearZero(0)) {
            r.zeroLo = int32_t(tmin);
            r.zeroHi = int32_t(tmax);
        }
        if (positive(0)) {
            r.posLo = int32_t(tmin);
            r.posHi = int32_t(tmax);
        }
        return r;
    }
    // A negative slope swaps the two bounds, hence the min and max when they are passed on.
    const double z1 = (-kEpsilon - b) / a, z2 = (kEpsilon - b) / a;
    interval(nearZero, std::min(z1, z2), std::max(z1, z2), r.zeroLo, r.zeroHi);
    // For a rising map the positive values lie above p, for a falling one below it. With a = -1
    // and b = 10, p is about 10, and stepping down from there gives 9 as the largest positive
    // stored value.
    const double p = (kEpsilon - b) / a;
    if (a > 0)
        interval(positive, std::floor(p), double(tmax), r.posLo, r.posHi);
    else
        interval(positive, double(tmin), std::ceil(p), r.posLo, r.posHi);
    return r;
}

template <class T>
void addIntegerRun(Accumulator &acc, const T *p, int n, double a, double b,
                   const StoredRanges &ranges)
{
    // Squares of 16-bit values stay below 2^32 and n below 2^31, so their sum fits in 63 bits.
    int64_t sum = 0, squares = 0, nearZero = 0, positive = 0;
    int32_t mn = std::numeric_limits<int32_t>::max(), mx = std::numeric_limits<int32_t>::min();
#pragma omp simd reduction(+ : sum, squares, nearZero, positive) reduction(min : mn) \
    reduction(max : mx)
    for (int i = 0; i < n; ++i) {
        const int32_t v = p[i];
        sum += v;
        // Widened before multiplying, because 65535² does not fit in 32 bits.
        squares += int64_t(v) * v;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        // The comparisons are joined with & rather than && to keep the loop free of branches for
        // vectorising.
        nearZero += (v >= ranges.zeroLo) & (v <= ranges.zeroHi);
        positive += (v >= ranges.posLo) & (v <= ranges.posHi);
    }
    // n · Σv² − (Σv)² exactly, then the run's squared deviations.
    const __int128 spread = __int128(n) * squares - __int128(sum) * sum;
    // The values 1, 2, 3 give spread = 3·14 - 6² = 6, and 6/3 = 2 is their sum of squared
    // deviations. The exact product needs 128 bits, as n·Σv² can exceed 64. Mapping scales
    // deviations by a², while b only moves the mean.
    const double meanStored = double(sum) / n;
    acc.merge(uint64_t(n), a * meanStored + b, a * a * (double(spread) / n));
    // A negative slope maps the smallest stored value to the largest reported one, so both ends
    // are compared again after mapping.
    const double lo = a * mn + b, hi = a * mx + b;
    acc.min = std::min(acc.min, std::min(lo, hi));
    acc.max = std::max(acc.max, std::max(lo, hi));
    acc.nearZero += uint64_t(nearZero);
    acc.positive += uint64_t(positive);
}

// Adds the run [x0, x1) of row (y, z), all of one label, to its accumulator.
template <class T>
void addRun(Accumulator &acc, const T *values, int stride, int x0, int x1, int y, int z, double a,
            double b, const StoredRanges &ranges)
{
    // The run must not be empty, as the means below divide by n.
    const int n = x1 - x0;
    if constexpr (kSmallInteger<T>) {
        // The exact integer path covers contiguous data only; small integers in a multi-channel
        // image go through addStridedRun() in double like other types.
        if (stride == 1) {
            addIntegerRun(acc, values + x0, n, a, b, ranges);
            addPlace(acc, x0, x1, y, z);
            return;
        }
    }
    double sum = 0.0, mn = std::numeric_limits<double>::max(),
           mx = -std::numeric_limits<double>::max();
    uint64_t nearZero = 0, positive = 0;
    if (stride == 1) {
        // The common single-channel case, with contiguous loads the compiler can vectorise.
        const T *p = values + x0;
#pragma omp simd reduction(+ : sum, nearZero, positive) reduction(min : mn) reduction(max : mx)
        for (int i = 0; i < n; ++i) {
            const double v = a * toDouble(p[i]) + b;
            sum += v;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            nearZero += std::abs(v) <= kEpsilon ? 1 : 0;
            positive += v > kEpsilon ? 1 : 0;
        }
        const double mean = sum / n;
        double m2 = 0.0;
#pragma omp simd reduction(+ : m2)
        // The second pass takes deviations from the run's own mean, so a large common offset
        // cancels before squaring instead of swamping the result.
        for (int i = 0; i < n; ++i) {
            const double d = a * toDouble(p[i]) + b - mean;
            m2 += d * d;
        }
        acc.merge(uint64_t(n), mean, m2);
    } else {
        addStridedRun(acc, values, stride, x0, x1, a, b, sum, mn, mx, nearZero, positive);
    }
    acc.min = std::min(acc.min, mn);
    acc.max = std::max(acc.max, mx);
    acc.nearZero += nearZero;
    acc.positive += positive;
    addPlace(acc, x0, x1, y, z);
}

// Does the two passes of addRun() for interleaved channels. It merges mean and squared deviations
// itself but hands range and counts back through the references, and the caller folds those in;
// adding them here too would count them twice.
template <class T>
void addStridedRun(Accumulator &acc, const T *values, int stride, int x0, int x1, double a,
                   double b, double &sum, double &mn, double &mx, uint64_t &nearZero,
                   uint64_t &positive)
{
    const int n = x1 - x0;
#pragma omp simd reduction(+ : sum, nearZero, positive) reduction(min : mn) reduction(max : mx)
    for (int x = x0; x < x1; ++x) {
        const double v = a * toDouble(values[size_t(x) * size_t(stride)]) + b;
        sum += v;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        nearZero += std::abs(v) <= kEpsilon ? 1 : 0;
        positive += v > kEpsilon ? 1 : 0;
    }
    const double mean = sum / n;
    double m2 = 0.0;
#pragma omp simd reduction(+ : m2)
    for (int x = x0; x < x1; ++x) {
        const double d = a * toDouble(values[size_t(x) * size_t(stride)]) + b - mean;
        m2 += d * d;
    }
    acc.merge(uint64_t(n), mean, m2);
}

// Adds the run's coordinates in closed form. For x from 2 up to but excluding 5 the sum is 3·(2 +
// 4)·0.5 = 9 = 2 + 3 + 4. The box is inclusive, hence x1 - 1 for its upper x.
inline void addPlace(Accumulator &acc, int x0, int x1, int y, int z)
{
    const int n = x1 - x0;
    acc.sx += double(n) * (double(x0) + double(x1 - 1)) * 0.5;
    acc.sy += double(n) * y;
    acc.sz += double(n) * z;
    acc.lo[0] = std::min(acc.lo[0], x0);
    acc.hi[0] = std::max(acc.hi[0], x1 - 1);
    acc.lo[1] = std::min(acc.lo[1], y);
    acc.hi[1] = std::max(acc.hi[1], y);
    acc.lo[2] = std::min(acc.lo[2], z);
    acc.hi[2] = std::max(acc.hi[2], z);
}

// The voxel of the label nearest to its centroid: the rounded centroid when it holds the label
// (any convex label), else the nearest voxel of the label inside its bounding box.
template <class L>
Eigen::Vector3d nearestVoxel(const Frame &f, int64_t label, const Accumulator &acc)
{
    const auto *labels = static_cast<const L *>(f.labels);
    const auto at = [&](int x, int y, int z) {
        // Without label data each voxel reads as 0, so for label 0 the rounded centroid matches at
        // once and the search below is not reached.
        if (!labels)
            return int64_t(0);
        return int64_t(labels[(size_t(x) + size_t(f.width) * (size_t(y) + size_t(f.height) * z))
                              * size_t(f.labelStride)]);
    };
    // Requires a non-zero count; forEach() passes on only labels that were seen.
    const Eigen::Vector3d c(acc.sx / double(acc.count), acc.sy / double(acc.count),
                            acc.sz / double(acc.count));
    const int rx = std::clamp(int(std::lround(c.x())), 0, f.width - 1);
    const int ry = std::clamp(int(std::lround(c.y())), 0, f.height - 1);
    const int rz = std::clamp(int(std::lround(c.z())), 0, f.slices - 1);
    if (at(rx, ry, rz) == label)
        return Eigen::Vector3d(rx, ry, rz);
    double best = std::numeric_limits<double>::max();
    Eigen::Vector3d result(rx, ry, rz);
    // Reached when the centroid falls outside the label, as in the hollow of a U shape. The cost
    // grows with the bounding box, not with the label's voxel count. Distances are in voxel
    // indices, without regard to spacing, and on a tie the first voxel in z, y, x order wins.
    for (int z = acc.lo[2]; z <= acc.hi[2]; ++z) {
        for (int y = acc.lo[1]; y <= acc.hi[1]; ++y) {
            for (int x = acc.lo[0]; x <= acc.hi[0]; ++x) {
                if (at(x, y, z) != label)
                    continue;
                const double d = (Eigen::Vector3d(x, y, z) - c).squaredNorm();
                if (d < best) {
                    best = d;
                    result = Eigen::Vector3d(x, y, z);
                }
            }
        }
    }
    return result;
}

// One pass over the frame on all cores; false when cancelled.
template <class T, class L>
bool accumulate(const Frame &f, Progress::Task &task, LabelStatisticsMap &out,
                const std::string &unit)
{
    // Rows of all slices are numbered through and handed out in chunks of about 65536 voxels. At
    // 512 × 512 × 100 that makes 51200 rows, 128 rows per chunk and 400 chunks. Rows wider than
    // 65536 still give a chunk of one row.
    const int64_t rows = int64_t(f.height) * f.slices;
    const int64_t chunk = std::max<int64_t>(1, 65536 / std::max(f.width, 1));
    const int64_t chunks = (rows + chunk - 1) / chunk;
    std::atomic<int64_t> done{0};
    std::atomic<bool> canceled{false};
    Table<L> total;
    const auto *values = static_cast<const T *>(f.values);
    const auto *labels = static_cast<const L *>(f.labels);
    // Left at the empty default for types that do not take the integer path, where it is not read.
    StoredRanges ranges;
    if constexpr (kSmallInteger<T>)
        ranges = storedRanges<T>(f.a, f.b);

#pragma omp parallel if (rows * f.width >= 262144)
    {
        // Each thread fills its own table, so adding runs needs no locking; total is touched only
        // in the critical section after the loop.
        Table<L> local;
        bool master = true;
#ifdef _OPENMP
        master = omp_get_thread_num() == 0;
#endif
#pragma omp for schedule(dynamic, 1)
        for (int64_t c = 0; c < chunks; ++c) {
            // An OpenMP loop cannot be left with break, so after a cancel the remaining chunks are
            // passed over one by one.
            if (canceled.load(std::memory_order_relaxed))
                continue;
            const int64_t end = std::min(rows, (c + 1) * chunk);
            for (int64_t r = c * chunk; r < end; ++r) {
                // With a height of 512, row 520 is y = 8 in slice z = 1.
                const int y = int(r % f.height), z = int(r / f.height);
                const size_t row = size_t(r) * size_t(f.width);
                // The channel offset is applied once here, so stepping by valueStride from vrow
                // stays in the chosen channel.
                const T *vrow = values + row * size_t(f.valueStride) + size_t(f.channel);
                if (!labels) {
                    // All zero: the row is one run of label 0, as read from the labels.
                    addRun(local.at(0), vrow, f.valueStride, 0, f.width, y, z, f.a, f.b, ranges);
                    continue;
                }
                const L *lrow = labels + row * size_t(f.labelStride);
                int x0 = 0;
                while (x0 < f.width) {
                    // Labels are read from channel 0 of the label map, whatever its channel count.
                    const L label = lrow[size_t(x0) * size_t(f.labelStride)];
                    int x1 = x0 + 1;
                    if constexpr (sizeof(L) == 1) {
                        // Eight labels at a time while they all equal this one.
                        if (f.labelStride == 1) {
                            // The multiplication copies the label into all eight bytes: 3 becomes
                            // 0x0303030303030303. The cast to uint8_t keeps a negative int8_t
                            // label from spreading its sign over the upper bytes.
                            const uint64_t pattern = 0x0101010101010101ull * uint8_t(label);
                            uint64_t word;
                            while (x1 + 8 <= f.width) {
                                // memcpy because lrow + x1 need not be aligned for a 64-bit load.
                                std::memcpy(&word, lrow + x1, 8);
                                if (word != pattern)
                                    break;
                                x1 += 8;
                            }
                        }
                    }
                    // Finishes what the eight-wide loop leaves: the equal labels at the start of a
                    // differing word and the last few of the row. For wider or interleaved labels
                    // it does all the work.
                    while (x1 < f.width && lrow[size_t(x1) * size_t(f.labelStride)] == label)
                        ++x1;
                    addRun(local.at(int64_t(label)), vrow, f.valueStride, x0, x1, y, z, f.a, f.b,
                           ranges);
                    x0 = x1;
                }
            }
            const int64_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
            // The calling thread reports, so a stop request that reaches its task ends all.
            if (master) {
                // Progress is in thousandths of this label map.
                task.setCurrentStep(int(finished * 1000 / chunks));
                if (task.wasCanceled())
                    canceled = true;
            }
        }
#pragma omp critical(qvx_label_statistics)
        // Runs after a cancel as well; the partial totals are then dropped by the return below.
        local.forEach([&](int64_t label, const Accumulator &acc) { total.at(label).merge(acc); });
    }
    // The calling thread may not have finished the last chunk, so the final step is set here.
    task.setCurrentStep(1000);
    if (canceled || task.wasCanceled())
        return false;

    total.forEach([&](int64_t label, const Accumulator &acc) {
        // The result is keyed by int, so uint32_t labels above 2147483647 are left out.
        if (label < std::numeric_limits<int>::min() || label > std::numeric_limits<int>::max())
            return;
        Statistics s;
        s.min = acc.min;
        s.max = acc.max;
        s.mean = acc.mean;
        // Divides by the count, not count - 1, so a label of one voxel gets 0. The max keeps a
        // tiny negative rounding error out of the square root.
        s.sd = std::sqrt(std::max(0.0, acc.m2 / double(acc.count)));
        s.unit = unit;
        s.voxelCount = acc.count;
        s.nearZeroCount = acc.nearZero;
        s.positiveCount = acc.positive;
        s.position = nearestVoxel<L>(f, label, acc);
        out.emplace(int(label), s);
    });
    return true;
}

// Second half of the type dispatch, with the value type already fixed. The return value says only
// whether the pass ran uncancelled; an element type without an instance is reported through
// supported and still returns true, so that the caller goes on to the next label map.
template <class T>
bool dispatchLabels(const Frame &f, PixelType labelType, Progress::Task &task,
                    LabelStatisticsMap &out, const std::string &unit, bool &supported)
{
    supported = true;
    switch (labelType) {
    case PixelType::UInt8:
        return accumulate<T, uint8_t>(f, task, out, unit);
    case PixelType::Int8:
        return accumulate<T, int8_t>(f, task, out, unit);
    case PixelType::UInt16:
        return accumulate<T, uint16_t>(f, task, out, unit);
    case PixelType::Int16:
        return accumulate<T, int16_t>(f, task, out, unit);
    case PixelType::UInt32:
        return accumulate<T, uint32_t>(f, task, out, unit);
    case PixelType::Int32:
        return accumulate<T, int32_t>(f, task, out, unit);
    default:
        supported = false;
        return true;
    }
}

bool dispatch(const Frame &f, PixelType valueType, PixelType labelType, Progress::Task &task,
              LabelStatisticsMap &out, const std::string &unit, bool &supported)
{
    switch (valueType) {
    case PixelType::UInt8:
        return dispatchLabels<uint8_t>(f, labelType, task, out, unit, supported);
    case PixelType::Int8:
        return dispatchLabels<int8_t>(f, labelType, task, out, unit, supported);
    case PixelType::UInt16:
        return dispatchLabels<uint16_t>(f, labelType, task, out, unit, supported);
    case PixelType::Int16:
        return dispatchLabels<int16_t>(f, labelType, task, out, unit, supported);
    case PixelType::UInt32:
        return dispatchLabels<uint32_t>(f, labelType, task, out, unit, supported);
    case PixelType::Int32:
        return dispatchLabels<int32_t>(f, labelType, task, out, unit, supported);
    case PixelType::Float:
        return dispatchLabels<float>(f, labelType, task, out, unit, supported);
    case PixelType::Double:
        return dispatchLabels<double>(f, labelType, task, out, unit, supported);
    case PixelType::Half:
        return dispatchLabels<HalfValue>(f, labelType, task, out, unit, supported);
    }
    supported = false;
    return true;
}

}  // namespace

// Returns one map per entry of labelMaps, in the same order. An entry stays empty if its label map
// is null, has no data, differs in size or has an unsupported type. The whole vector is empty if
// the image or channel is unusable or the work was cancelled.
std::vector<LabelStatisticsMap> computeLabelStatistics(
    const SharedImageSet &image, const std::vector<const SharedImageSet *> &labelMaps,
    const std::optional<IntensityMapping> &mapping, int channel, Progress *progress, int frame)
{
    // A negative frame stands for the focused one, or the first if the focus is negative.
    const int index = frame >= 0 ? frame : std::max(image.selection().focus(), 0);
    const SharedImage *img = image.get(index);
    if (!img || !img->mem())
        return {};
    const MemImage &mem = *img->mem();
    const ImageDescriptor &d = mem.descriptor();
    if (channel < 0 || channel >= d.channels || d.width <= 0 || d.height <= 0 || d.slices <= 0)
        return {};

    // value = a · stored + b: the mapping, else stored → original.
    const double a = mapping ? mapping->slope : 1.0 / d.scale;
    // With scale 2 and shift 10, a stored 30 gives 30/2 - 10 = 5.
    const double b = mapping ? mapping->intercept : -d.shift;
    Frame f{d.width, d.height, d.slices, mem.rawPointer(), d.channels, channel, nullptr, 1, a, b};
    const std::string unit = mapping ? mapping->unit : std::string();

    Progress::Task task(progress, 1000, "Computing Label Statistics...");
    std::vector<LabelStatisticsMap> result(labelMaps.size());
    for (size_t i = 0; i < labelMaps.size(); ++i) {
        const SharedImageSet *labelMap = labelMaps[i];
        const SharedImage *labels = labelMap ? labelMap->get(index) : nullptr;
        // A label map with a single frame serves for all frames of the image.
        if (!labels && labelMap && labelMap->size() == 1)
            labels = labelMap->get(0);
        if (!labels || !labels->mem())
            continue;
        const ImageDescriptor &ld = labels->mem()->descriptor();
        if (ld.width != d.width || ld.height != d.height || ld.slices != d.slices) {
            QVX_LOG_DEBUG("Imaging", "Label statistics: the label map's size differs from the "
                                     "image's");
            continue;
        }
        // A label frame known to be all zero is not read: its pages may never have been touched.
        f.labels = labels->isKnownZero() ? nullptr : labels->mem()->rawPointer();
        f.labelStride = ld.channels;
        bool supported = true;
        // A cancel also discards the maps already completed, so callers never get a partly filled
        // result.
        if (!dispatch(f, d.pixelType, ld.pixelType, task, result[i], unit, supported))
            return {};
        if (!supported)
            QVX_LOG_DEBUG("Imaging", "Label statistics: unsupported element type");
    }
    return result;
}

std::vector<LabelStatisticsMap>
computeLabelStatistics(const SharedImageSet &image,
                       const std::vector<const SharedImageSet *> &labelMaps, int mappingIndex,
                       int channel, Progress *progress, int frame)
{
    // An index outside the component's list, negative ones included, leaves the mapping unset; the
    // statistics are then in original values with an empty unit.
    std::optional<IntensityMapping> mapping;
    if (const auto *c = image.components().get<RealWorldMappingDataComponent>()) {
        const auto &mappings = c->getMappings();
        if (mappingIndex >= 0 && size_t(mappingIndex) < mappings.size()) {
            const auto &m = mappings[size_t(mappingIndex)];
            mapping = IntensityMapping{m.slope, m.intercept, m.unit};
        }
    }
    return computeLabelStatistics(image, labelMaps, mapping, channel, progress, frame);
}

}  // namespace Quarvex
