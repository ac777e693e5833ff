#pragma once

#include "common/AutoDisconnectSignals.h"
#include "dataset/DataSet.h"
#include "dataset/GeometricAnnotationKind.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/geometric/BoxMode.h"
#include "tools/geometric/GeometricAnnotationList.h"
#include "tools/geometric/GeometricTarget.h"
#include "tools/geometric/LandmarkMode.h"
#include "tools/geometric/LineMode.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Quarvex {

/// What the "Geometric Annotations" tool does, without widgets: it places, picks, drags and
/// edits the landmarks, boxes and line measurements of the shown frame in the loaded dataset's
/// active annotation layer, keeps the annotation list in step with the layer, and decides what
/// the tool's keys do. The work of each kind is its mode's (LandmarkMode, BoxMode, LineMode),
/// the list is GeometricAnnotationList; the tool holds the active type, the add modes and the
/// interaction switch, and hands the views' mouse to the active kind's mode.
///
/// The three add modes (one annotation each, ended by a successful add) place a landmark by a
/// click, a line by two clicks, and a box by two clicks on a 2D image or, on a volume, two
/// clicks in one plane and a third in another view for the depth. Edits are not undoable.
/// GUI thread only.
class GeometricAnnotationsTool : public SignalReceiver
{
public:
    using Cursor = AnnotationCursor;
    /// The digit keys 1 to 9 of the main row under X11, whatever the layout.
    static constexpr int kFirstDigitScanCode = 10;
    static constexpr int kLastDigitScanCode = 18;

    /// The shared landmark and line display settings (not owned) must outlive the tool.
    GeometricAnnotationsTool(const PointSettings &landmarks,
                             const AnnotationActionSharedState::LineSettings &lines);
    ~GeometricAnnotationsTool() override;
    GeometricAnnotationsTool(const GeometricAnnotationsTool &) = delete;
    GeometricAnnotationsTool &operator=(const GeometricAnnotationsTool &) = delete;

    // --- Context -------------------------------------------------------------------------------
    void setDisplay(DisplayWidgetMultiAdapter display) { m_target.display = display; }
    /// The loaded dataset (null after an unload). Takes effect at the next activation.
    void setDataSet(DataSet *dataSet);
    /// The loaded active layer, or null.
    DataSet::GeometricAnnotationData *layer() const { return m_target.layer(); }
    /// Whether the shown image is a single 2D slice (at most one slice, more than one row).
    bool singleSlice() const { return m_target.singleSlice(); }

    // --- Lifecycle -----------------------------------------------------------------------------
    /// Starts on the loaded dataset's active layer: the type rows, the list of the shown frame
    /// with the active type's row selected (so no annotation is focused), the box editor in the
    /// 2D and slice views. Needs a dataset with an active layer.
    void activate();
    /// Undoes activate(); the landmark add mode ends, the others keep their state.
    void deactivate();
    bool active() const { return m_target.active; }

    // --- Annotation types ----------------------------------------------------------------------
    /// The active type: an index into the layer definition's types (0 when out of range).
    unsigned activeType() const { return m_target.activeType; }
    void setActiveType(unsigned type);
    /// The active type's kind; nothing without a loaded layer or types.
    std::optional<GeometricAnnotationKind> activeKind() const { return m_target.activeKind(); }
    /// The active type changed (also when set again): the page shows its kind's controls.
    Signal<> signalActiveTypeChanged;

    // --- Add modes (each bound to its checkable button) ------------------------------------------
    Parameter<bool> addingLandmark{"addingLandmark", false, nullptr};
    Parameter<bool> addingBox{"addingBox", false, nullptr};
    Parameter<bool> addingLine{"addingLine", false, nullptr};
    /// Adds a landmark where the views' planes meet and focuses it; false when they do not meet.
    bool addAtIntersection();

    // --- Input ---------------------------------------------------------------------------------
    /// The tool's one input function. The mouse of the 2D and slice views goes first to the box
    /// editor, then to the active kind's mode; the 3D view's mouse counts only where the camera
    /// left it (`unclaimed`). Keys: digits choose a type row, A starts or ends the active kind's
    /// add mode (Alt+A adds at the views' intersection), Delete deletes the selection, Escape
    /// ends every add mode (and is passed on), Space switches the interaction. True when used.
    bool input(const ToolInput &in);
    /// The cursor the mouse asks for (an override while the tool works), or nothing when the
    /// tool no longer asks for one.
    Signal<std::optional<Cursor>> signalCursor;
    std::optional<Cursor> cursor() const { return m_cursor; }

    /// Whether the tool takes mouse input at all (Space switches it off and on).
    bool interactionEnabled() const { return m_target.interaction; }
    void setInteractionEnabled(bool on);
    Signal<bool> signalInteractionEnabled;

    // --- The annotation list -------------------------------------------------------------------
    /// Centre the views on an annotation chosen in the list (stored: "focusOnSelection").
    Parameter<bool> focusOnSelection{"focusOnSelection", true, nullptr};
    /// Rebuilds the annotation rows from the shown frame.
    void resetModel() { m_list.resetModel(); }
    /// List positions (shown frame) of the selected annotation rows, in selection order.
    std::vector<unsigned> selectedPositions() const { return m_list.selectedPositions(); }
    /// Deletes the selected annotations of the shown frame; the focus is cleared.
    void removeSelected() { m_list.removeSelected(); }

    // --- The list and the modes ----------------------------------------------------------------
    GeometricAnnotationList &list() { return m_list; }
    LandmarkMode &landmarks() { return m_landmarks; }
    BoxMode &boxes() { return m_boxes; }
    LineMode &lines() { return m_lines; }

private:
    /// The mouse of the 2D and slice views: `buttonDown` for a press and moves with the button
    /// held; true when the event is consumed.
    bool mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    bool key(const ToolInput &in);
    void setCursor(std::optional<Cursor> cursor);
    void addModeChanged(Parameter<bool> &mode);
    void installInteraction();
    void focusChanged();

    GeometricTarget m_target;
    std::optional<Cursor> m_cursor;
    LandmarkMode m_landmarks;
    BoxMode m_boxes;
    LineMode m_lines;
    GeometricAnnotationList m_list;
    Utils::AutoDisconnectSignals m_connections;
};

}  // namespace Quarvex
