#pragma once

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImage;

namespace Seg {
class LabelPainter;
}

/// What the label-map tools share besides their widgets: how the shared painter follows the
/// shared state, and the bookkeeping every edit ends with.
namespace LabelMapEditing {

/// The brush settings on the painter: radius, adaptiveness (0 while suppressed), sampling on
/// the path, clean-up and input smoothing.
void applyBrushSettings(Seg::LabelPainter &painter,
                        const AnnotationActionSharedState::BrushSettings &brush,
                        bool suppressAdaptiveness);

/// Every entry of the active layer's label list preserves its value while it is locked. With
/// an override of the background entry (a substitute shown in its row), the override's value
/// and value 0 follow the background entry's lock.
void applyLockedLabels(Seg::LabelPainter &painter,
                       const AnnotationActionSharedState::LabelMapSettings &labels,
                       std::optional<uint8_t> backgroundOverride = std::nullopt);

/// The focused frame of the dataset's image set (0 without one).
uint64_t focusedFrame(const DataSet &dataSet);

/// After a stroke changed the layer's label map at `frame`: the data timestamp moves; the frame
/// is marked as holding hand-made labels when `wroteLabel`, or when the frame was filled by
/// propagation (frame type 1), which an edit turns into hand-made.
void noteStrokeChange(DataSet::PixelwiseData &layer, uint64_t frame, bool wroteLabel);

/// "Paint <label name>", or "Paint ??" without a label.
std::string paintUndoName(const Project::PixelwiseLabelType *label);

/// Clears the focused label frame wherever the selection (a mask on the same voxel grid,
/// possibly with more channels: its first channel counts) is 0, except locked labels. Returns
/// nothing when nothing changed or the grids differ (logged), else whether labels remain.
std::optional<bool> cutOutsideSelection(SharedImage &labels, const SharedImage &selection,
                                        const std::array<bool, 256> &locked);

/// Clears frames `first` to `last` (inclusive) that have data: only `activeValue` when given
/// (locked or not), else every unlocked label; inside `roi` (six voxel margins: lower x, y, z,
/// upper x, y, z) when given. Returns the frames visited. Bumps the timestamp once.
std::vector<std::size_t> clearLabels(DataSet::PixelwiseData &layer, int first, int last,
                                     std::optional<uint8_t> activeValue,
                                     const std::array<bool, 256> &locked,
                                     const std::optional<std::array<int, 6>> &roi);

}  // namespace LabelMapEditing
}  // namespace Quarvex
