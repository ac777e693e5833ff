/*
 * Divides datasets into training and validation sets by random draw, by folds or by tag filters.
 * The entry point picks one mode, and that mode appends its sets to both result vectors in pairs,
 * so index i always means the same split. The two drawing modes first seed the shared generator
 * and then shuffle, so the number and order of draws are part of the result: an added draw or a
 * reordered list changes the sets a seed gives. The sets hold plain pointers to the caller's
 * datasets, which must outlive them.
 */
#include "export/DataSplit.h"

#include "dataset/DataDescriptor.h"

#include <Quarvex/Core/Random.h>

#include <algorithm>
#include <cstdlib>

namespace Quarvex::Export {

namespace {

using Splitting = ExportOptions::SplittingOptions;
using Set = std::unordered_set<const DataDescriptor *>;

// The detour over int64_t sign-extends a negative seed, so -1 becomes the largest 64-bit value.
void seed(int seedValue)
{
    std::srand(unsigned(seedValue));
    Random::reseed(uint64_t(int64_t(seedValue)));
}

// Fisher-Yates from the front: element i swaps with a random position from 0 to i, taking one draw
// per element after the first. Unlike std::shuffle, whose use of the generator is left to the
// library, this spells out how each draw is used.
template <class T> void shuffle(std::vector<T> &list)
{
    Random::Pcg64Engine &engine = Random::globalEngine();
    for (size_t i = 1; i < list.size(); ++i) {
        const size_t j = size_t(engine() % uint64_t(i + 1));
        if (i != j)
            std::swap(list[i], list[j]);
    }
}

// Takes the list by value because it shuffles it. What it hands out leaves the pool, so a
// following call can collect just the remaining datasets.
void splitList(std::vector<const DataDescriptor *> list, int proportion, Set &pool, Set &training,
               Set &validation)
{
    const int count = trainingCount(proportion, int(list.size()));
    shuffle(list);
    for (size_t i = 0; i < list.size(); ++i) {
        (int(i) < count ? training : validation).insert(list[i]);
        pool.erase(list[i]);
    }
}

// A stable collection order keeps the drawn sets reproducible for one seed and input order.
std::vector<const DataDescriptor *> inInputOrder(const std::vector<DataDescriptor *> &datasets,
                                                 const Set &pool,
                                                 const TagFilterState::Predicate *matching,
                                                 bool wanted)
{
    std::vector<const DataDescriptor *> result;
    for (const DataDescriptor *d : datasets) {
        // Without a predicate every dataset still in the pool is taken, and `wanted` has no
        // effect.
        if (pool.count(d) && (!matching || (*matching)(d->tags().values()) == wanted))
            result.push_back(d);
    }
    return result;
}

void randomSplits(const std::vector<DataDescriptor *> &datasets,
                  const std::vector<TagType> &tagTypes, const Splitting &splitting,
                  DataSplits &result)
{
    // Seeded once, ahead of the loop: the passes continue one random sequence and so differ from
    // each other, while the whole series repeats for the same seed.
    seed(splitting.splitRandomSeed);
    const int passes = std::max(1, splitting.splitNumber);
    for (int pass = 0; pass < passes; ++pass) {
        Set pool(datasets.begin(), datasets.end());
        Set training, validation;
        if (splitting.balanceDataFilter.hasFilter()) {
            const auto matching = splitting.balanceDataFilter.matchFunction(tagTypes);
            // Matching datasets and the rest are split separately, so both sets get a similar
            // share of each. With 10 matching and 90 others at 80 percent, training gets 8 + 72
            // and validation 2 + 18.
            const auto balanced = inInputOrder(datasets, pool, &matching, true);
            splitList(balanced, splitting.splitProportion, pool, training, validation);
            result.balancedCount = int32_t(balanced.size());
            // The pool has lost the matching datasets by now, so this collects the others.
            splitList(inInputOrder(datasets, pool, nullptr, true), splitting.splitProportion, pool,
                      training, validation);
        } else {
            splitList(std::vector<const DataDescriptor *>(datasets.begin(), datasets.end()),
                      splitting.splitProportion, pool, training, validation);
            result.balancedCount = 0;
        }
        result.trainingSets.push_back(std::move(training));
        result.validationSets.push_back(std::move(validation));
    }
}

void crossValidation(const std::vector<DataDescriptor *> &datasets, const Splitting &splitting,
                     DataSplits &result)
{
    const int n = int(datasets.size());
    // Fewer than two datasets cannot fill two folds, so everything goes to training beside an
    // empty validation set.
    if (n <= 1) {
        result.trainingSets.emplace_back(datasets.begin(), datasets.end());
        result.validationSets.emplace_back();
        return;
    }
    seed(splitting.splitRandomSeedCV);
    std::vector<const DataDescriptor *> shuffled(datasets.begin(), datasets.end());
    shuffle(shuffled);
    // Between 2 and n folds, so that none is empty: 10 folds asked for 4 datasets become 4, and 1
    // becomes 2.
    const int k = std::max(2, std::min(n, splitting.foldsNumber));
    const int q = n / k, r = n % k;
    int start = 0;
    for (int fold = 0; fold < k; ++fold) {
        // The first r folds take one dataset more: 10 datasets in 3 folds give sizes 4, 3 and 3,
        // starting at 0, 4 and 7. The sizes add up to n, so each shuffled position is used for
        // validation exactly once.
        const int size = q + (fold < r ? 1 : 0);
        Set training, validation;
        for (int i = 0; i < n; ++i)
            (i >= start && i < start + size ? validation : training).insert(shuffled[size_t(i)]);
        start += size;
        result.trainingSets.push_back(std::move(training));
        result.validationSets.push_back(std::move(validation));
    }
}

void tagSplit(const std::vector<DataDescriptor *> &datasets, const std::vector<TagType> &tagTypes,
              const Splitting &splitting, DataSplits &result)
{
    // A filter without any condition selects nothing here.
    const bool hasTraining = splitting.trainingSetFilter.hasFilter();
    const bool hasValidation = splitting.validationSetFilter.hasFilter();
    const auto training = splitting.trainingSetFilter.matchFunction(tagTypes);
    const auto validation = splitting.validationSetFilter.matchFunction(tagTypes);
    Set trainingSet, validationSet;
    // The filters are tested independently, so a dataset can land in both sets or in neither.
    for (const DataDescriptor *d : datasets) {
        const bool inTraining = hasTraining && training(d->tags().values());
        const bool inValidation = hasValidation && validation(d->tags().values());
        if (inTraining)
            trainingSet.insert(d);
        if (inValidation)
            validationSet.insert(d);
        if (inTraining && inValidation)
            result.inBothSets = true;
    }
    result.trainingSets.push_back(std::move(trainingSet));
    result.validationSets.push_back(std::move(validationSet));
}

}  // namespace

int trainingCount(int proportion, int n)
{
    // Integer division rounds down: 80 percent of 7 is 560 / 100 = 5.
    int count = proportion * n / 100;
    // 100 percent of 5 gives 5 and is lowered to 4. The test of the product spares n = 0, where
    // the count also equals n and would become -1.
    if (count == n && proportion * n > 99)
        count = n - 1;
    // Comes last so that training wins for a single dataset: at 100 percent the step above lowers
    // 1 to 0, and this restores it.
    if (count == 0 && n >= 1)
        count = 1;
    return count;
}

DataSplits splitDataTrainingValidation(const std::vector<DataDescriptor *> &datasets,
                                       const std::vector<TagType> &tagTypes,
                                       const ExportOptions::SplittingOptions &splitting)
{
    DataSplits result;
    switch (splitting.splitMode) {
    case Splitting::Random:
        randomSplits(datasets, tagTypes, splitting, result);
        break;
    case Splitting::CrossValidation:
        crossValidation(datasets, splitting, result);
        break;
    case Splitting::Tags:
        tagSplit(datasets, tagTypes, splitting, result);
        break;
    }
    return result;
}

}  // namespace Quarvex::Export
