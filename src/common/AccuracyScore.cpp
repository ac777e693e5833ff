/*
 * Scores two label maps by counting, per frame and label value, the voxels in the reference, in
 * the produced map and in both, and averaging the resulting Dice terms. The public function cleans
 * the label list, countFrame() splits a frame over threads, countRange() cuts a thread's share
 * into blocks, and countValue() does the counting. Each thread fills a table of its own and the
 * tables are added up after the join, so no locking is needed.
 */
#include "common/AccuracyScore.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <array>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quarvex::Utils {

namespace {

/// Voxel counts of one label value: in the reference, in the produced map, and in both.
struct LabelCounts
{
    uint64_t reference = 0;
    uint64_t produced = 0;
    uint64_t both = 0;
};

using Counts = std::array<LabelCounts, 256>;

/// Adds the elements of r[0, n) and p[0, n) equal to `value`, and those where both are.
void countValue(const uint8_t *r, const uint8_t *p, std::size_t n, uint8_t value,
                LabelCounts &counts)
{
    // Shared by both loops: the vector loop leaves it at the first element it did not cover, and
    // the scalar loop finishes from there, or does all the work without SSE2.
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen elements a step: a match is a byte of all ones, subtracted from byte counters that
    // are folded into 64-bit sums before they can overflow (every 255 steps).
    const __m128i wanted = _mm_set1_epi8(char(value));
    const __m128i zero = _mm_setzero_si128();
    __m128i sumReference = zero, sumProduced = zero, sumBoth = zero;
    while (i + 16 <= n) {
        // For n = 10000 there are 625 groups of 16, taken as 255, 255 and 115 steps. A byte
        // counter grows by at most one a step, so it ends at 255 at most.
        const std::size_t steps = std::min<std::size_t>((n - i) / 16, 255);
        __m128i a = zero, b = zero, both = zero;
        for (std::size_t step = 0; step < steps; ++step, i += 16) {
            const __m128i inReference
                = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + i)), wanted);
            const __m128i inProduced
                = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), wanted);
            a = _mm_sub_epi8(a, inReference);
            b = _mm_sub_epi8(b, inProduced);
            both = _mm_sub_epi8(both, _mm_and_si128(inReference, inProduced));
        }
        // The sum of absolute differences to zero adds the eight byte counters of each half into
        // one 64-bit lane; total() joins the two lanes at the end.
        sumReference = _mm_add_epi64(sumReference, _mm_sad_epu8(a, zero));
        sumProduced = _mm_add_epi64(sumProduced, _mm_sad_epu8(b, zero));
        sumBoth = _mm_add_epi64(sumBoth, _mm_sad_epu8(both, zero));
    }
    const auto total = [](__m128i sums) {
        return uint64_t(_mm_cvtsi128_si64(sums))
               + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    counts.reference += total(sumReference);
    counts.produced += total(sumProduced);
    counts.both += total(sumBoth);
#endif
    for (; i < n; ++i) {
        const bool inReference = r[i] == value;
        const bool inProduced = p[i] == value;
        counts.reference += inReference;
        counts.produced += inProduced;
        counts.both += inReference && inProduced;
    }
}

/// Counts over elements [begin, end), block by block so that a block stays in the cache while
/// every value is counted in it.
void countRange(const uint8_t *reference, const uint8_t *produced, std::size_t begin,
                std::size_t end, const std::vector<uint8_t> &values, Counts &counts)
{
    constexpr std::size_t kBlock = 16 * 1024;
    for (std::size_t start = begin; start < end; start += kBlock) {
        // The last block is cut at the end of the range: 40000 elements give blocks of 16384,
        // 16384 and 7232.
        const std::size_t n = std::min(end, start + kBlock) - start;
        for (uint8_t value : values)
            countValue(reference + start, produced + start, n, value, counts[value]);
    }
}

/// Counts of a whole frame, split over a few threads for large frames.
Counts countFrame(const uint8_t *reference, const uint8_t *produced, std::size_t elements,
                  const std::vector<uint8_t> &values)
{
    constexpr std::size_t kPerThread = std::size_t(1) << 22;
    // hardware_concurrency() may return 0, and the clamp below needs an upper bound of at least 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One thread per full 4194304 elements, so 512 x 512 x 100 = 26214400 elements use 6 threads
    // where there are that many cores.
    const std::size_t threads
        = std::clamp<std::size_t>(elements / kPerThread, 1, std::min<std::size_t>(cores, 8));
    std::vector<Counts> partial(threads, Counts{});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Neighbouring shares use the same formula for their common bound, so they leave no
            // gap and do not overlap: 10 elements over 3 threads would give [0, 3), [3, 6) and [6,
            // 10).
            countRange(reference, produced, elements * t / threads, elements * (t + 1) / threads,
                       values, partial[t]);
        });
    // The calling thread takes share 0 itself, which is why the workers start at 1.
    countRange(reference, produced, 0, elements / threads, values, partial[0]);
    for (std::thread &worker : workers)
        worker.join();
    Counts total{};
    for (const Counts &part : partial)
        for (uint8_t value : values) {
            total[value].reference += part[value].reference;
            total[value].produced += part[value].produced;
            total[value].both += part[value].both;
        }
    return total;
}

bool sameGrid(const ImageDescriptor &a, const ImageDescriptor &b)
{
    // Channels matter too, since the maps are compared element by element under one common count.
    return a.width == b.width && a.height == b.height && a.slices == b.slices
           && a.channels == b.channels;
}

}  // namespace

double computeAccuracyScore(const SharedImageSet &reference, const SharedImageSet &produced,
                            const std::vector<uint8_t> &labelValues)
{
    std::vector<uint8_t> values;
    // A repeated value would be added to the same table entry twice and weigh twice in the mean.
    for (uint8_t value : labelValues)
        if (value != 0 && std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
    // Tested before the empty label list, so maps with different frame counts give -1 even when
    // there is nothing to score.
    if (reference.size() != produced.size())
        return -1.0;
    if (values.empty())
        return 1.0;
    double total = 0.0;
    int terms = 0;
    for (int frame = 0; frame < produced.size(); ++frame) {
        const MemImage *referenceMem = reference.mem(frame);
        const MemImage *producedMem = produced.mem(frame);
        const auto *r = referenceMem ? referenceMem->as<uint8_t>() : nullptr;
        const auto *p = producedMem ? producedMem->as<uint8_t>() : nullptr;
        if (!r || !p || !sameGrid(r->descriptor(), p->descriptor()))
            return -1.0;
        const std::size_t elements = r->elements();
        const Counts counts = countFrame(r->pointer(), p->pointer(), elements, values);
        for (uint8_t value : values) {
            const LabelCounts &c = counts[value];
            const uint64_t sum = c.reference + c.produced;
            // With 100 reference voxels, 60 produced and 50 in both, the term is 2 * 50 / 160 =
            // 0.625. The test for a zero sum also keeps the division defined.
            total += elements == 0 || sum == 0 ? 1.0 : 2.0 * double(c.both) / double(sum);
            ++terms;
        }
    }
    return terms == 0 ? 1.0 : total / terms;
}

double computeAccuracyScore(const SharedImageSet &reference, const SharedImageSet &produced,
                            int labelCount)
{
    std::vector<uint8_t> values;
    // An int counter that stops at 255 keeps the cast from wrapping. A labelCount of 4 gives 1, 2
    // and 3; 1 or less gives an empty list.
    for (int value = 1; value < std::min(labelCount, 256); ++value)
        values.push_back(uint8_t(value));
    return computeAccuracyScore(reference, produced, values);
}

}  // namespace Quarvex::Utils
