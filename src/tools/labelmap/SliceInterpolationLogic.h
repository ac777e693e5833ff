#pragma once

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/ProjectLayers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarvex {

class Progress;

/// The outcome of one slice interpolation, with what the user is told.
struct SliceInterpolationResult
{
    enum class Outcome {
        NoActiveLabel,
        LabelNotInLabelMap,
        AlgorithmFailed,
        NothingInterpolated,
        Interpolated
    };
    Outcome outcome = Outcome::NoActiveLabel;
    /// The undo level's name when interpolated.
    std::string undoName;
    std::size_t frame = 0;

    /// "Please select an active label" and the other texts of the tool; empty when interpolated.
    QString message() const;
    /// True for the outcome shown as information rather than as an error.
    bool isInformation() const { return outcome == Outcome::NothingInterpolated; }
};

/// Slice interpolation of the active label in the focused frame: the label's voxels go to the
/// platform's mask interpolation as a 1/0 mask, and every voxel the result adds takes the
/// label unless it holds a locked one. The run only adds the label; it never removes a voxel.
/// GUI thread (the interpolation runs on it, reporting to the progress).
namespace SliceInterpolation {

constexpr const char *kTitle = "Slice Interpolation";

/// The tool needs a volume: more than one slice in the focused image.
bool isAvailable(const DataSet &dataSet);

/// Interpolates `frame` of the layer's label map. On success the label map is changed, its
/// changed box named, the frame's has-data flag set from what remains, and the layer's
/// timestamp bumped; the caller records the undo level (undoName, frame) and repaints.
SliceInterpolationResult run(DataSet::PixelwiseData &layer, std::size_t frame,
                             const ProjectLayers::PixelwiseLabelType *activeLabel,
                             const std::array<bool, 256> &locked, Progress *progress);

}  // namespace SliceInterpolation

/// The "Slice Interpolation" tool without its page: interpolates the active label of the shared
/// label-map settings in the focused frame (SliceInterpolation::run), one undo level per run;
/// the number keys pick labels. Offered for volumes only. GUI thread only.
class SliceInterpolationLogic : public LabelMapToolLogic
{
public:
    static const ToolIdentity &identity();
    /// How the tool's label list answers keys (visibility, locks, selection, no background).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, true, false};

    explicit SliceInterpolationLogic(const ToolContext &context)
        : LabelMapToolLogic(context, identity())
    {
    }

    bool isDataSetCompatible(const DataSet &dataSet) const override;
    bool input(const ToolInput &in) override;

    /// Interpolates the active label in the focused frame, reporting to `progress`; on success
    /// records the undo level and repaints. The result says what the user is told otherwise.
    SliceInterpolationResult interpolate(Progress *progress);
};

}  // namespace Quarvex
