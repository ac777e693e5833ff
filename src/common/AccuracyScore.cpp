#include "common/AccuracyScore.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <array>
#include <thread>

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

/// Counts over elements [begin, end). Each wanted value is counted in a branch-free pass that
/// the compiler can vectorise; the passes go block by block so that a block stays in the cache
/// while every value is counted in it.
void countRange(const uint8_t *reference, const uint8_t *produced, std::size_t begin,
                std::size_t end, const std::vector<uint8_t> &values, Counts &counts)
{
    constexpr std::size_t kBlock = 16 * 1024;
    for (std::size_t start = begin; start < end; start += kBlock) {
        const std::size_t stop = std::min(end, start + kBlock);
        const uint8_t *r = reference + start;
        const uint8_t *p = produced + start;
        const std::size_t n = stop - start;
        for (uint8_t value : values) {
            uint32_t a = 0, b = 0, both = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t inReference = r[i] == value;
                const uint32_t inProduced = p[i] == value;
                a += inReference;
                b += inProduced;
                both += inReference & inProduced;
            }
            counts[value].reference += a;
            counts[value].produced += b;
            counts[value].both += both;
        }
    }
}

/// Counts of a whole frame, split over a few threads for large frames.
Counts countFrame(const uint8_t *reference, const uint8_t *produced, std::size_t elements,
                  const std::vector<uint8_t> &values)
{
    constexpr std::size_t kPerThread = std::size_t(1) << 22;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads
        = std::clamp<std::size_t>(elements / kPerThread, 1, std::min<std::size_t>(cores, 8));
    std::vector<Counts> partial(threads, Counts{});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            countRange(reference, produced, elements * t / threads, elements * (t + 1) / threads,
                       values, partial[t]);
        });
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
    return a.width == b.width && a.height == b.height && a.slices == b.slices
           && a.channels == b.channels;
}

}  // namespace

double computeAccuracyScore(const SharedImageSet &reference, const SharedImageSet &produced,
                            const std::vector<uint8_t> &labelValues)
{
    std::vector<uint8_t> values;
    for (uint8_t value : labelValues)
        if (value != 0 && std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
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
    for (int value = 1; value < std::min(labelCount, 256); ++value)
        values.push_back(uint8_t(value));
    return computeAccuracyScore(reference, produced, values);
}

}  // namespace Quarvex::Utils
