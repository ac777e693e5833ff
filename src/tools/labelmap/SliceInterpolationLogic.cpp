/*
 * Extends one label between the slices of a volume with the platform's label-map interpolation.
 * run() turns the label into a 1/0 mask, hands it to the algorithm and merges the result into the
 * frame's label map in one pass. interpolate() supplies the focused frame, the active label and
 * the locks, and records an undo level and repaints only for the outcome Interpolated. With every
 * other outcome the voxel values stay as they were.
 */
#include "tools/labelmap/SliceInterpolationLogic.h"

#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/LabelMapInterpolationAlgorithm.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <utility>

namespace Quarvex {

QString SliceInterpolationResult::message() const
{
    switch (outcome) {
    case Outcome::NoActiveLabel:
        return QCoreApplication::translate("SliceInterpolation", "Please select an active label");
    case Outcome::LabelNotInLabelMap:
        return QCoreApplication::translate("SliceInterpolation",
                                           "The selected label is not in the label map");
    case Outcome::AlgorithmFailed:
        return QCoreApplication::translate("SliceInterpolation", "Interpolation algorithm failed");
    case Outcome::NothingInterpolated:
        return QCoreApplication::translate(
            "SliceInterpolation",
            "No slice could be interpolated - please check that the active label is present in "
            "non-successive slices.");
    case Outcome::Interpolated:
        break;
    }
    return {};
}

namespace SliceInterpolation {

namespace {

// 2^18 is 262144 voxels, so a single 512 x 512 slice just reaches the limit and is threaded, while
// 256 x 256 x 3 (196608) runs on one thread.
constexpr long long kThreadedVoxels = 1LL << 18;

/// A 1/0 mask of `value` on the frame's grid and pose; null when the value does not occur.
std::unique_ptr<SharedImageSet> maskOf(const SharedImage &frame, uint8_t value)
{
    const ImageDescriptor &d = frame.descriptor();
    // The buffer has no defined contents at first; the loop below must write every element, zeros
    // included.
    auto mask = TypedImage<uint8_t>::uninitialized(d);
    // Relies on run() having checked for 8-bit, single-channel voxels before calling.
    const auto *in = static_cast<const uint8_t *>(frame.mem()->rawPointer());
    uint8_t *out = mask->pointer();
    const long long count = (long long)d.numElements();
    // Each thread keeps its own copy of `any`, and the reduction joins them with a logical or at
    // the end of the loop.
    bool any = false;
#pragma omp parallel for schedule(static) reduction(|| : any) if (count >= kThreadedVoxels)
    for (long long i = 0; i < count; ++i) {
        out[i] = in[i] == value ? 1 : 0;
        any = any || out[i];
    }
    if (!any)
        return nullptr;
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(mask), frame.matrix()));
    return set;
}

}  // namespace

bool isAvailable(const DataSet &dataSet)
{
    // A missing image set and a set that yields no image both count as not available, as does an
    // image with a single slice.
    const SharedImage *image = dataSet.image() ? dataSet.image()->get() : nullptr;
    return image && image->descriptor().slices > 1;
}

SliceInterpolationResult run(DataSet::PixelwiseData &layer, std::size_t frame,
                             const ProjectLayers::PixelwiseLabelType *activeLabel,
                             const std::array<bool, 256> &locked, Progress *progress)
{
    using Outcome = SliceInterpolationResult::Outcome;
    SliceInterpolationResult result;
    // Set before the first return, so a failed result names its frame too.
    result.frame = frame;
    if (!activeLabel)
        return result;
    SharedImageSet *labelMap = layer.labelMap();
    SharedImage *labels = labelMap ? labelMap->get(int(frame)) : nullptr;
    // The casts to uint8_t here and in maskOf() depend on this check. It also keeps a voxel value
    // within the 256 entries of `locked`, which is indexed by it below.
    if (!labels || labels->descriptor().pixelType != PixelType::UInt8
        || labels->descriptor().channels != 1) {
        result.outcome = Outcome::LabelNotInLabelMap;
        return result;
    }
    const uint8_t value = activeLabel->value;
    std::unique_ptr<SharedImageSet> working = maskOf(*labels, value);
    if (!working) {
        result.outcome = Outcome::LabelNotInLabelMap;
        return result;
    }

    // The algorithm gets a plain pointer; `working` keeps the mask alive, because the pass below
    // compares it with the result.
    LabelMapInterpolationAlgorithm algorithm(working.get());
    algorithm.setProgress(progress);
    algorithm.compute();
    OwningDataList output = algorithm.takeOutput();
    // Must live until the pass is over, since `added` points into its pixels.
    std::unique_ptr<SharedImageSet> interpolated = output.extractFirstImage();
    const SharedImage *resultFrame = interpolated ? interpolated->get(0) : nullptr;
    if (algorithm.status() != Algorithm::Success || !resultFrame
        || resultFrame->mem()->elements() != labels->mem()->elements()) {
        // An equal element count is what lets one index address the mask, the result and the label
        // map alike.
        result.outcome = Outcome::AlgorithmFailed;
        return result;
    }

    // One pass: note a change, add the label where the result has it and the voxel's label is
    // not locked, and see whether labels remain; the written box is named for the undo history.
    const ImageDescriptor &d = labels->descriptor();
    // Taken through the const object because the mask is only read here.
    const auto *mask
        = static_cast<const uint8_t *>(std::as_const(*working->get(0)).mem()->rawPointer());
    const auto *added = static_cast<const uint8_t *>(resultFrame->mem()->rawPointer());
    // Write access naming no box yet (a plain one would mark the whole frame): the frame gets
    // pixels of its own when a snapshot shares them. The box that changed is declared after the
    // pass, so that the undo history compares only that box.
    auto *current = static_cast<uint8_t *>(
        labels->mem(Eigen::Vector3i::Zero(), Eigen::Vector3i::Constant(-1))->rawPointer());
    const std::size_t sliceSize = std::size_t(d.width) * d.height;
    bool changed = false, remain = false;
    // An empty box: low starts beyond the last index and high before the first, so the first voxel
    // written, say at x = 5, sets both x bounds to 5.
    int low[3] = {d.width, d.height, d.slices}, high[3] = {-1, -1, -1};
    const bool threaded = (long long)d.numElements() >= kThreadedVoxels;
#pragma omp parallel if (threaded)
    {
        // Flags and box are private to each thread, so the loop needs no locking; they are joined
        // once per thread below.
        bool c = false, r = false;
        int l[3] = {d.width, d.height, d.slices}, h[3] = {-1, -1, -1};
#pragma omp for schedule(static) nowait
        // With nowait a thread that has done its slices goes straight to the merge. The end of the
        // parallel region still waits for all of them, so the totals are complete when they are
        // read.
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y) {
                // In slices of 100 x 80, the voxel x = 4, y = 3, z = 2 has the index 8000 * 2 +
                // 100 * 3 + 4 = 16304.
                const std::size_t row = sliceSize * std::size_t(z) + std::size_t(d.width) * y;
                for (int x = 0; x < d.width; ++x) {
                    const std::size_t i = row + std::size_t(x);
                    // Compares the algorithm's result with its input, not with what gets written:
                    // a voxel added under a locked label counts as a change although it keeps its
                    // label.
                    c = c || mask[i] != added[i];
                    // With label 3 active, an added voxel holding 5 becomes 3 if 5 is unlocked and
                    // stays 5 if it is locked. Background is looked up in the same way, under
                    // index 0.
                    if (added[i] && current[i] != value && !locked[current[i]]) {
                        current[i] = value;
                        l[0] = std::min(l[0], x), h[0] = std::max(h[0], x);
                        l[1] = std::min(l[1], y), h[1] = std::max(h[1], y);
                        l[2] = std::min(l[2], z), h[2] = std::max(h[2], z);
                    }
                    // Tested after the write, so voxels labelled in this pass count as remaining
                    // data.
                    r = r || current[i] != 0;
                }
            }
#pragma omp critical
        {
            // Or, minimum and maximum give the same totals in whatever order the threads arrive.
            changed = changed || c;
            remain = remain || r;
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], l[a]);
                high[a] = std::max(high[a], h[a]);
            }
        }
    }
    // A voxel can only be written where the mask is 0 and the result is not, which also sets
    // `changed`; without a change nothing has been written.
    if (!changed) {
        result.outcome = Outcome::NothingInterpolated;
        return result;
    }
    // high stays at -1 when locks blocked every added voxel, and then there is no box to name.
    // Both corners are inclusive: writes from x = 4 to x = 9 give 4 and 9.
    if (high[0] >= 0)
        labels->setDirtyMem(Eigen::Vector3i(low[0], low[1], low[2]),
                            Eigen::Vector3i(high[0], high[1], high[2]));
    layer.setHasData(frame, remain, false);
    layer.incrementDataTimestamp();
    result.outcome = Outcome::Interpolated;
    result.undoName = "3D Slice Interpolation (Label " + activeLabel->name.toStdString() + ")";
    return result;
}

}  // namespace SliceInterpolation
const ToolIdentity &SliceInterpolationLogic::identity()
{
    // Built on the first call and shared from then on; being static, it can be passed to the base
    // class while a logic is still under construction.
    static const ToolIdentity row{SliceInterpolation::kTitle,
                                  "Propagate segmentations of 2D slices to a 3D volume",
                                  "annotation.html#slice-interpolation",
                                  "SliceInterpolationAction.png",
                                  30,
                                  7,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

bool SliceInterpolationLogic::isDataSetCompatible(const DataSet &dataSet) const
{
    return SliceInterpolation::isAvailable(dataSet);
}

bool SliceInterpolationLogic::input(const ToolInput &in)
{
    // Other kinds of input are reported as not handled.
    if (in.type != ToolInput::Type::KeyPress)
        return false;
    return shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                      in.autoRepeat);
}

SliceInterpolationResult SliceInterpolationLogic::interpolate(Progress *progress)
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    // Without a data set or label layer the default result is returned, whose outcome is
    // NoActiveLabel.
    if (!layer)
        return {};
    // A non-null layer implies a data set, so the dereference needs no test of its own.
    const std::size_t frame = std::size_t(LabelMapEditing::focusedFrame(*dataSet()));
    SliceInterpolationResult result = SliceInterpolation::run(
        *layer, frame, shared().labelMap.activeLabel(), shared().labelMap.lockedLabels(), progress);
    if (result.outcome == SliceInterpolationResult::Outcome::Interpolated) {
        // Has to follow run(), which names the changed box that the undo history compares.
        shared().undo.recordUndoLevel(result.undoName, {result.frame});
        display().update();
    }
    return result;
}

}  // namespace Quarvex
