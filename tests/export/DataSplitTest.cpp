/*
 * Checks how records are divided into training and validation sets by random draw, by
 * cross-validation and by tag filters. The fixture fills an in-memory project with ten tagged
 * records for each test; the tests set up splitting options, run the split through one helper and
 * compare the sets by size or by record name. Training and validation sets come back as parallel
 * lists, so the same index in both belongs to one split.
 */
#include "export/DataSplit.h"

#include "export/MemoryProject.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;
using Splitting = ExportOptions::SplittingOptions;

namespace {

// Ten records d0..d9; d0..d3 are reviewed, d1 and d2 have quality poor.
class DataSplit : public ::testing::Test
{
protected:
    DataSplit()
    {
        for (int i = 0; i < 10; ++i)
            datasets.push_back(&memory.add("d" + std::to_string(i), i < 4, i == 1 || i == 2));
    }

    // n must not exceed the ten records made in the constructor, because the end iterator is
    // computed without a check.
    std::vector<DataDescriptor *> first(size_t n) const
    {
        return {datasets.begin(), datasets.begin() + long(n)};
    }

    Export::DataSplits split(const Splitting &splitting, size_t n = 10) const
    {
        return Export::splitDataTrainingValidation(first(n), memory.project->tagSystem().tagTypes(),
                                                   splitting);
    }

    // The input sets are keyed by pointer and have no fixed order, so identifiers are collected in
    // an ordered set that can be compared with literals.
    static std::set<std::string> names(const std::unordered_set<const DataDescriptor *> &set)
    {
        std::set<std::string> out;
        for (const DataDescriptor *d : set)
            out.insert(d->identifier().toStdString());
        return out;
    }

    Testing::MemoryProject memory;
    std::vector<DataDescriptor *> datasets;
};

TEST(DataSplitCount, TrainingCountLeavesOneForEachSide)
{
    struct Case
    {
        int proportion, n, count;
    };
    // The share rounds down, so 50% of 3 gives 1. From two records on, both sides get at least
    // one: 100% of 5 gives 4 and 0% of 5 gives 1. A lone record goes to training.
    for (const Case &c : {Case{50, 1, 1}, Case{50, 3, 1}, Case{50, 4, 2}, Case{100, 5, 4},
                          Case{0, 5, 1}, Case{80, 10, 8}, Case{50, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.proportion) + "% of " + std::to_string(c.n));
        EXPECT_EQ(Export::trainingCount(c.proportion, c.n), c.count);
    }
}

TEST_F(DataSplit, RandomSplitsAreReproducibleForOneSeedAndDifferBetweenPasses)
{
    Splitting splitting;
    splitting.splitProportion = 80;
    splitting.splitNumber = 3;
    const auto a = split(splitting);
    const auto b = split(splitting);
    ASSERT_EQ(a.trainingSets.size(), 3u);
    ASSERT_EQ(a.validationSets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.trainingSets[i].size(), 8u);
        EXPECT_EQ(a.validationSets[i].size(), 2u);
        EXPECT_EQ(names(a.trainingSets[i]), names(b.trainingSets[i]));
    }
    // Fails only if all three passes agree. Two of them may draw the same pair by chance, as there
    // are just 45 ways to pick 2 of 10 records.
    EXPECT_FALSE(names(a.validationSets[0]) == names(a.validationSets[1])
                 && names(a.validationSets[1]) == names(a.validationSets[2]));

    splitting.splitRandomSeed = 43;
    splitting.splitNumber = 0;
    const auto other = split(splitting);
    ASSERT_EQ(other.trainingSets.size(), 1u);

    splitting.splitProportion = 50;
    const auto single = split(splitting, 1);
    EXPECT_EQ(single.trainingSets[0].size(), 1u);
    EXPECT_TRUE(single.validationSets[0].empty());
}

TEST_F(DataSplit, BalancedRandomSplitSplitsMatchingAndOtherDatasetsApart)
{
    Splitting splitting;
    splitting.balanceDataFilter.setBoolFilter(0, TagFilterState::With);
    // An empty enum filter sets no condition: d0 and d3 count as matching although their quality
    // is not poor, which makes 4.
    splitting.balanceDataFilter.setEnumFilter(1, {});
    const auto result = split(splitting);
    EXPECT_EQ(result.balancedCount, 4);
    int reviewedInTraining = 0;
    for (const DataDescriptor *d : result.trainingSets[0])
        reviewedInTraining += d->tags().values()[0].asBool();
    // The 4 matching and 6 other records are halved separately, giving 2 + 3 = 5 for training. One
    // draw over all ten could also reach 5, but with a varying number of reviewed records.
    EXPECT_EQ(reviewedInTraining, 2);
    EXPECT_EQ(result.trainingSets[0].size(), 5u);
    EXPECT_EQ(result.validationSets[0].size(), 5u);
}

TEST_F(DataSplit, CrossValidationFoldsCoverEveryDatasetOnce)
{
    struct Case
    {
        size_t datasets;
        int folds;
        std::vector<size_t> sizes;
    };
    // The remainder goes to the first folds, so 10 in 3 gives 4, 3, 3. The fold count is capped at
    // the number of datasets (3 in 5 gives three folds) and raised to at least two (5 in 1 gives
    // 3, 2). With one dataset or none, a single split with empty validation remains.
    for (const Case &c : {Case{10, 3, {4, 3, 3}}, Case{3, 5, {1, 1, 1}}, Case{5, 1, {3, 2}},
                          Case{1, 5, {0}}, Case{0, 5, {0}}}) {
        SCOPED_TRACE(std::to_string(c.datasets) + " datasets, " + std::to_string(c.folds));
        Splitting splitting;
        splitting.splitMode = Splitting::CrossValidation;
        splitting.foldsNumber = c.folds;
        const auto result = split(splitting, c.datasets);
        ASSERT_EQ(result.validationSets.size(), c.sizes.size());
        std::multiset<std::string> validated;
        for (size_t f = 0; f < c.sizes.size(); ++f) {
            EXPECT_EQ(result.validationSets[f].size(), c.sizes[f]);
            EXPECT_EQ(result.trainingSets[f].size() + result.validationSets[f].size(), c.datasets);
            for (const auto &name : names(result.validationSets[f])) {
                validated.insert(name);
                EXPECT_EQ(names(result.trainingSets[f]).count(name), 0u);
            }
        }
        // A lone dataset stays in training and is never validated, so the total would be 0 instead
        // of 1.
        if (c.datasets > 1) {
            EXPECT_EQ(validated.size(), c.datasets);
        }
    }
}

TEST_F(DataSplit, TagSplitTakesWhatEachFilterMatches)
{
    Splitting splitting;
    splitting.splitMode = Splitting::Tags;
    splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
    splitting.trainingSetFilter.setEnumFilter(1, {});
    auto result = split(splitting);
    ASSERT_EQ(result.trainingSets.size(), 1u);
    EXPECT_EQ(names(result.trainingSets[0]), (std::set<std::string>{"d0", "d1", "d2", "d3"}));
    // The validation filter has not been set up yet, and in that state it matches nothing.
    EXPECT_TRUE(result.validationSets[0].empty());
    EXPECT_FALSE(result.inBothSets);

    splitting.validationSetFilter.setBoolFilter(0, TagFilterState::Any);
    splitting.validationSetFilter.setEnumFilter(1, {1});
    result = split(splitting);
    EXPECT_EQ(names(result.validationSets[0]), (std::set<std::string>{"d1", "d2"}));
    EXPECT_TRUE(result.inBothSets);
}

}  // namespace
