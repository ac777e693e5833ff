#pragma once

#include "export/ExportOptions.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace Quarvex {

class DataDescriptor;
struct TagType;

namespace Export {

/// Training and validation sets of the exported datasets, one pair per split or fold.
struct DataSplits
{
    std::vector<std::unordered_set<const DataDescriptor *>> trainingSets;
    /// As long as trainingSets; entry i belongs to training entry i.
    std::vector<std::unordered_set<const DataDescriptor *>> validationSets;
    /// Random mode with a balance filter: datasets that match it; otherwise 0.
    int32_t balancedCount = 0;
    /// Tags mode: a dataset matched both filters.
    bool inBothSets = false;
};

/// Splits the datasets (in export order) by the options: random splits with a proportion
/// (optionally balanced by a tag filter), k cross-validation folds, or two tag filters. The
/// random modes reseed and draw from the process-wide generator, so equal seeds and inputs give
/// equal sets.
DataSplits splitDataTrainingValidation(const std::vector<DataDescriptor *> &datasets,
                                       const std::vector<TagType> &tagTypes,
                                       const ExportOptions::SplittingOptions &splitting);

/// How many of n datasets go to training at `proportion` percent: at least one, and one is left
/// for validation when the proportion would take all.
int trainingCount(int proportion, int n);

}  // namespace Export
}  // namespace Quarvex
