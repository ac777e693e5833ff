#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/FrameRange.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"
#include "tools/labelmap/RefinementLogic.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

namespace Quarvex {

/// The "Refine" tool without its page: one post-processing operation of the active label over
/// the chosen frames per button or key (RefinementLogic), each one undo level named after it;
/// the number keys pick labels. The settings are stored as "filterSize", "frameSelection" and
/// "removeComponentsSize". GUI thread only.
class RefineLogic : public LabelMapToolLogic
{
public:
    static const ToolIdentity &identity();
    /// How the tool's label list answers keys (visibility, locks, selection).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, false, false};

    explicit RefineLogic(const ToolContext &context);

    /// Pixels; kept within 1 and maximumFilterSize() when an operation runs.
    Parameter<int> filterSize{"filterSize", 1, nullptr};
    /// Pixels or voxels; components smaller than this are removed (1 to 9999).
    Parameter<int> removeComponentsSize{"removeComponentsSize", 1, nullptr};
    /// The frames an operation covers.
    FrameRange &frames() { return m_frames; }

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    /// The number keys pick labels; K, D, E, F, I, M and S run their operation once per press
    /// (repeats and releases are taken without running it).
    bool input(const ToolInput &in) override;

    /// Runs the operation on the active label; nothing without one or while inactive.
    void run(RefineOperation operation);
    /// How run() hands over its work (the page runs it on a worker while it waits).
    void setExecutor(RefinementLogic::Executor executor) { m_executor = std::move(executor); }

    /// The largest filter size of the loaded image (1 without one).
    int maximumFilterSize() const { return m_maximumFilterSize; }
    /// Whether the loaded image is a volume (sizes count voxels, else pixels).
    bool volume() const { return m_volume; }
    /// The smallest kept component as area or volume ("12.5 mm²"); empty without an image.
    QString minimumSizeText() const;

    /// A dataset arrived or left: the page fits its ranges and frame choice to it.
    Signal<> signalImageChanged;
    /// An operation failed; the label map is as before.
    Signal<> signalFailed;

private:
    RefinementLogic m_refinement;
    RefinementLogic::Executor m_executor;
    FrameRange m_frames{31};
    int m_maximumFilterSize = 1;
    bool m_volume = false;
};

}  // namespace Quarvex
