/*
 * Turns buttons and keys into post-processing runs on the active label. A run gathers the label,
 * the locks, the frame range and the clamped sizes into one request, hands it to the refinement
 * logic together with the executor, and records an undo level only if that succeeds. The
 * refinement logic is given the dataset on activation and released on deactivation, and a newly
 * loaded image refreshes the limit that the filter size is clamped to.
 */
#include "tools/labelmap/RefineLogic.h"

#include "common/Utils.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex {

const ToolIdentity &RefineLogic::identity()
{
    static const ToolIdentity row{"Refine",
                                  "Post-process the label map",
                                  "annotation.html#refine",
                                  "RefineAction.png",
                                  35,
                                  8,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

RefineLogic::RefineLogic(const ToolContext &context)
    : LabelMapToolLogic(context, identity())
{
}

void RefineLogic::configure(const Properties *p)
{
    if (!p)
        return;
    // Filled with the current values first, since both sizes are copied back afterwards whether or
    // not the properties changed them.
    RefineSettings settings;
    settings.filterSize = filterSize;
    settings.removeComponentsSize = removeComponentsSize;
    settings.configure(p);
    filterSize = settings.filterSize;
    removeComponentsSize = settings.removeComponentsSize;
    // The frame mode is optional in the block and stays as it is when none was read.
    if (settings.frameSelection)
        m_frames.mode = *settings.frameSelection;
}

void RefineLogic::configuration(Properties *p) const
{
    if (!p)
        return;
    RefineSettings settings;
    settings.filterSize = filterSize;
    settings.frameSelection = m_frames.mode.value();
    settings.removeComponentsSize = removeComponentsSize;
    settings.configuration(p);
}

void RefineLogic::dataSetChanged()
{
    const SharedImage *image
        = dataSet() && dataSet()->image() ? dataSet()->image()->get() : nullptr;
    if (image) {
        const ImageDescriptor &d = image->descriptor();
        m_frames.setSize(dataSet()->image()->size());
        m_maximumFilterSize = RefinementLogic::maximumFilterSize(d.width, d.height, d.slices);
        m_volume = d.slices > 1;
    }
    // Sent last, when the new limits are in place for the listeners, and also when no image is
    // loaded.
    signalImageChanged.emitSignal();
}

QString RefineLogic::minimumSizeText() const
{
    const SharedImage *image
        = dataSet() && dataSet()->image() ? dataSet()->image()->get() : nullptr;
    if (!image)
        return {};
    const auto [number, unit]
        = Utils::volumeDisplay(std::size_t(removeComponentsSize.value()), image->descriptor(),
                               dataSet()->image()->matrix());
    return number + unit;
}

void RefineLogic::activate()
{
    if (dataSet())
        m_refinement.activate(*dataSet());
}

void RefineLogic::deactivate()
{
    m_refinement.deactivate();
}

bool RefineLogic::input(const ToolInput &in)
{
    if (in.type != ToolInput::Type::KeyPress && in.type != ToolInput::Type::KeyRelease)
        return false;
    // Label keys go first, so a key press that the label list takes does not start an operation as
    // well.
    if (in.type == ToolInput::Type::KeyPress
        && shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                      in.autoRepeat))
        return true;
    const std::optional<RefineOperation> operation = RefinementLogic::operationForKey(in.key);
    if (!operation)
        return false;
    // One press, one operation: repeats and releases of the shortcut are swallowed.
    if (in.type == ToolInput::Type::KeyPress && !in.autoRepeat)
        run(*operation);
    return true;
}

void RefineLogic::run(RefineOperation operation)
{
    if (!dataSet() || !project() || !project()->pixelwise())
        return;
    const auto *label = shared().labelMap.activeLabel();
    if (!label)
        return;
    RefineRequest request;
    request.operation = operation;
    request.activeValue = label->value;
    request.labelLocks = RefinementLogic::labelLocks(*project()->pixelwise(),
                                                     shared().labelMap.locked, label->value);
    const auto [first, last] = m_frames.range(int(LabelMapEditing::focusedFrame(*dataSet())));
    request.firstFrame = first;
    request.lastFrame = last;
    // Only the request is clamped, not the setting: a stored size of 9 with a maximum of 5 runs as
    // 5. The inner maximum keeps the upper bound from falling below 1, as std::clamp requires.
    request.filterSize = std::clamp(filterSize.value(), 1, std::max(1, m_maximumFilterSize));
    request.minimumSize = std::clamp(removeComponentsSize.value(), 1, 9999);
    // No outcome leaves nothing to record or redraw, unlike a failed one, which is signalled
    // below.
    const std::optional<RefinementLogic::Outcome> outcome = m_refinement.run(request, m_executor);
    if (!outcome)
        return;
    if (!outcome->succeeded) {
        signalFailed.emitSignal();
        display().update();
        return;
    }
    // The undo level takes its name and frames from the outcome, not from the requested range.
    shared().undo.recordUndoLevel(outcome->undoName, outcome->frames);
    display().update();
}

}  // namespace Quarvex
