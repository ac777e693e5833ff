#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/ComponentsViewInput.h"
#include "tools/labelmap/ConnectedComponentsLogic.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/GlFreeform.h>
#include <Quarvex/Views/Isolines.h>

#include <QString>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

/// The "Connected Components" tool without its page: analyses the shown frame of the active
/// label map into components (ConnectedComponentsLogic), shows them in the views in place of
/// the label map, answers the views' mouse input (ComponentsViewInput: the hover popup, the
/// click that assigns, the outline that splits), splits along a slice view and writes the
/// assigned labels back as one undo level. With auto-start an analysis follows activation, a
/// change of frame and any change of the label map but its own. GUI thread only.
class ConnectedComponentsTool final : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// A slice view that "Split Along" can cut along.
    struct SliceViewEntry
    {
        QString text;
        /// The colour the page marks the view with (RGBA, 0..1).
        Eigen::Vector4d color = Eigen::Vector4d::Ones();
        /// Identity of the view, as the page stores it.
        unsigned long id = 0;
    };

    /// `threads` for the analysis; 0 for one per core.
    explicit ConnectedComponentsTool(const ToolContext &context, int threads = 0);
    ~ConnectedComponentsTool() override;

    /// The analysis, the components and their assignments, the limits (settings()); the page
    /// reads and assigns through it.
    ConnectedComponentsLogic &components() { return m_logic; }
    const ConnectedComponentsLogic &components() const { return m_logic; }
    ComponentsViewInput &viewInput() { return m_input; }

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    /// T starts or cancels an analysis, A and S switch assigning and splitting by mouse, E
    /// accepts; each acts once per press (no auto-repeat) and only where its control would.
    /// While components are assigned, the mouse in the views that show them hovers, assigns,
    /// splits and asks for their menu.
    bool input(const ToolInput &in) override;

    /// Analyses the shown frame (idle) or the components (assigning); a failure is kept in
    /// analysisError().
    void startAnalysis();
    void cancelAnalysis();
    /// The label values of the shown frame become the components.
    void useCurrentLabels();
    /// Drops the analysis and the components.
    void reset();
    /// Writes the assigned labels into the shown frame, records one undo level and returns to
    /// idle.
    void accept();
    /// 0: every unassigned component takes the label under its first voxel; i >= 1: the label
    /// at position i - 1.
    void setUnassignedTo(int choice);
    /// Cuts the components along the slice plane of the view with this identity.
    void splitAlong(unsigned long viewId);
    std::vector<SliceViewEntry> sliceViews() const;

    /// What the page shows besides the logic's own state: the facts of the shown image that
    /// decide its controls, and the outcome of the last analysis.
    struct PageState
    {
        /// The shown image has more than one slice ("Split Along" is offered).
        bool severalSlices = false;
        /// " pixel(s)" for 2D images, " voxel(s)" otherwise, by the minimum size.
        QString sizeSuffix;
        /// The physical size of the minimum, "number unit"; empty without a dataset.
        QString minimumSizeVolume;
        /// Every component has a label: the result can be accepted.
        bool acceptable = false;
        /// Why the last analysis could not be made; empty after one that could.
        QString analysisError;
    };
    /// Taken anew whenever signalStateChanged() fires.
    PageState pageState() const;

    /// Something the page shows changed: the stage, the components, the running analysis.
    Signal<> signalStateChanged;
    /// Show the popup naming the component under the cursor.
    Signal<ComponentAssignments::HoverText> signalHoverShown;
    Signal<> signalHoverClosed;
    /// Open the label menu for the clicked component.
    Signal<uint8_t> signalMenuRequested;
    /// An error for the user: title, text.
    Signal<QString, QString> signalError;
    /// Drawing an outline started (true) or ended: the page sets the pen cursor.
    Signal<bool> signalSplittingChanged;

    GlIsolineRenderer &componentOutlines() { return m_outlines; }
    GlFreeform &splitLine() { return m_splitLine; }

private:
    /// The label list of the project's active layer, with the locks of the shared state: the
    /// assignments' label source.
    ComponentLabels labels() const;
    bool viewCallback(bool primaryHeld, bool otherInput, const Eigen::Vector3d &world,
                      const GlView &view);
    void showStage();
    void restartMaybe();
    SharedImage *shownLabelFrame() const;
    const SharedImage *shownImage() const;
    bool acceptable() const;
    void redraw() const;

    ConnectedComponentsLogic m_logic;
    ComponentsViewInput m_input;
    GlIsolineRenderer m_outlines;
    GlFreeform m_splitLine;
    /// Views the components are installed in (so that they leave them again); the mouse acts in
    /// those only.
    std::vector<InteractiveViewAdapter> m_installedIn;
    bool m_accepting = false;
    QString m_analysisError;
    std::vector<std::shared_ptr<SignalConnection>> m_activation;
    std::shared_ptr<SignalConnection> m_layerConnection;
};

}  // namespace Quarvex
