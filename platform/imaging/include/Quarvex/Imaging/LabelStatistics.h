#pragma once

#include <Quarvex/Data/Statistics.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

/// A linear map of stored values to physical ones: value = slope · stored + intercept (as a
/// RealWorldMappingDataComponent's mappings).
struct IntensityMapping
{
    double slope = 1.0;
    double intercept = 0.0;
    std::string unit;  ///< becomes the unit of the statistics
};

/// Statistics per label value.
using LabelStatisticsMap = std::unordered_map<int, Statistics>;

/// Intensity statistics of channel `channel` of one frame of `image` (the focus frame for -1)
/// inside every label value present in each label map, label 0 included. A label map is read
/// on its frame of the same index (its only frame when it has one) and channel 0, and must share
/// the frame's width, height and slices; its values must be integers.
///
/// Values are `mapping` of the stored values when a mapping is given, else the original values
/// (the stored ones with the descriptor's shift and scale undone). Each record carries minimum,
/// maximum, mean, population standard deviation, the voxel count, the counts of values near zero
/// and above it, the mapping's unit and, as position, the voxel of the label nearest to the label's
/// centroid (pixel coordinates).
///
/// Runs on all cores. Returns one map per label map, in order (an empty map for a label map that
/// does not fit), or nothing at all when the frame or channel does not exist or when the task it
/// reports to was cancelled.
std::vector<LabelStatisticsMap>
computeLabelStatistics(const SharedImageSet &image,
                       const std::vector<const SharedImageSet *> &labelMaps,
                       const std::optional<IntensityMapping> &mapping, int channel,
                       Progress *progress, int frame = -1);

/// The same with mapping number `mappingIndex` of the image's RealWorldMappingDataComponent;
/// an index outside its list (for example -1) uses the original values.
std::vector<LabelStatisticsMap>
computeLabelStatistics(const SharedImageSet &image,
                       const std::vector<const SharedImageSet *> &labelMaps, int mappingIndex,
                       int channel, Progress *progress, int frame = -1);

}  // namespace Quarvex
