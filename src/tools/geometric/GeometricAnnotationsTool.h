#pragma once

#include "common/AutoDisconnectSignals.h"
#include "dataset/DataSet.h"
#include "dataset/GeometricAnnotation.h"
#include "dataset/GeometricAnnotationKind.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/geometric/AnnotationEdits.h"
#include "tools/geometric/AnnotationListModel.h"
#include "tools/geometric/AnnotationPicking.h"
#include "tools/geometric/LinePreview.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/Manipulator.h>

#include <QItemSelectionModel>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

namespace GUI {
class View;
}

/// What the "Geometric Annotations" tool does, without widgets: it places, picks, drags and
/// edits the landmarks, boxes and line measurements of the shown frame in the loaded dataset's
/// active annotation layer, keeps the annotation list (a model and its selection, which the
/// page's tree view shows) in step with the layer, and decides what the tool's keys do.
///
/// The mouse function serves the 2D and slice views while the tool is active: a landmark or a
/// line under the mouse is focused by a first press and dragged by a press on the focused one;
/// a press inside boxes focuses the innermost; the focused box gets an editor with handles. The
/// three add modes (one annotation each, ended by a successful add) place a landmark by a click,
/// a line by two clicks, and a box by two clicks on a 2D image or, on a volume, two clicks in
/// one plane and a third in another view for the depth. Boxes are aligned with the image's
/// pixel axes. Edits are not undoable. GUI thread only.
class GeometricAnnotationsTool : public SignalReceiver
{
public:
    enum class Cursor { Arrow, PointingHand, ClosedHand };

    /// The digit keys 1 to 9 of the main row under X11, whatever the layout.
    static constexpr int kFirstDigitScanCode = 10;
    static constexpr int kLastDigitScanCode = 18;
    /// How far off the first corner's plane a box click must be to give the depth (mm).
    static constexpr double kPlaneTolerance = 0.001;

    /// The shared landmark and line display settings (not owned) must outlive the tool.
    GeometricAnnotationsTool(const PointSettings &landmarks,
                             const AnnotationActionSharedState::LineSettings &lines);
    ~GeometricAnnotationsTool() override;
    GeometricAnnotationsTool(const GeometricAnnotationsTool &) = delete;
    GeometricAnnotationsTool &operator=(const GeometricAnnotationsTool &) = delete;

    // --- Context -------------------------------------------------------------------------------
    void setDisplay(DisplayWidgetMultiAdapter display) { m_display = display; }
    const DisplayWidgetMultiAdapter &display() const { return m_display; }
    /// The loaded dataset (null after an unload). Takes effect at the next activation.
    void setDataSet(DataSet *dataSet);
    DataSet *dataSet() const { return m_dataSet; }
    /// The loaded active layer, or null.
    DataSet::GeometricAnnotationData *layer() const;
    /// Whether the shown image is a single 2D slice (at most one slice, more than one row).
    bool singleSlice() const;

    // --- Lifecycle -----------------------------------------------------------------------------
    /// Starts on the loaded dataset's active layer: the type rows, the list of the shown frame
    /// with the active type's row selected (so no annotation is focused), the mouse function and
    /// the box editor in the 2D and slice views. Needs a dataset with an active layer.
    void activate();
    /// Undoes activate(); the landmark add mode ends, the others keep their state.
    void deactivate();
    bool active() const { return m_active; }

    // --- Annotation types ----------------------------------------------------------------------
    /// The active type: an index into the layer definition's types (0 when out of range).
    unsigned activeType() const { return m_activeType; }
    void setActiveType(unsigned type);
    /// The active type's kind; nothing without a loaded layer or types.
    std::optional<GeometricAnnotationKind> activeKind() const;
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
    /// editor, then to the mouse function; the 3D view's mouse counts only where the camera left
    /// it (`unclaimed`). Keys: digits choose a type row, A starts or ends the active kind's add
    /// mode (Alt+A adds at the views' intersection), Delete deletes the selection, Escape ends
    /// every add mode (and is passed on), Space switches the interaction. True when used.
    bool input(const ToolInput &in);
    /// A click of the 3D view on the volume at `hit` while adding a landmark: added there (not
    /// focused); false when not adding or the interaction is off.
    bool volumeClick(const std::optional<Eigen::Vector3d> &hit);
    /// The 3D view's mouse moved over the volume at `hit`: the landmark cursor follows.
    void volumeHover(const std::optional<Eigen::Vector3d> &hit);
    /// The cursor the mouse function asks for (an override while the tool works), or nothing
    /// when the tool no longer asks for one.
    Signal<std::optional<Cursor>> signalCursor;
    std::optional<Cursor> cursor() const { return m_cursor; }

    /// Whether the tool takes mouse input at all (Space switches it off and on).
    bool interactionEnabled() const { return m_interaction; }
    void setInteractionEnabled(bool on);
    Signal<bool> signalInteractionEnabled;

    // --- The annotation list -------------------------------------------------------------------
    AnnotationListModel &model() { return m_model; }
    QItemSelectionModel &selection() { return *m_selection; }
    /// Centre the views on an annotation chosen in the list (stored: "focusOnSelection").
    Parameter<bool> focusOnSelection{"focusOnSelection", true, nullptr};
    /// Rebuilds the annotation rows from the shown frame.
    void resetModel();
    /// An annotation added to the shown frame got its row (selected); the list shows its type
    /// row expanded.
    Signal<QModelIndex> signalAnnotationRowAdded;
    /// List positions (shown frame) of the selected annotation rows, in selection order.
    std::vector<unsigned> selectedPositions() const;
    /// A row was activated (double click, Enter): without centring on selection, the views
    /// move to an annotation's centre.
    void activated(const QModelIndex &index);
    /// Deletes the selected annotations of the shown frame; the focus is cleared.
    void removeSelected();
    /// Gives `positions` the type `type`; they move to the end of the frame's list.
    void changeType(unsigned type, const std::vector<unsigned> &positions);
    /// The types "Change Type" offers for the selection: those of its one kind; none for a
    /// mixed or empty selection.
    std::vector<std::size_t> changeTypeChoices() const;
    /// Empties the shown frame (after the page asked).
    void clearFrame();

    // --- What the views show ---------------------------------------------------------------------
    GlPoint &landmarkCursor() { return m_landmarkCursor; }
    GlPoint &boxCursor() { return m_boxCursor; }
    GlBox *boxPreview() const { return m_boxPreview.get(); }
    GlLineMeasurementToBeAdded &linePreview() { return m_linePreview; }
    GlBox &editBox() { return m_editBox; }
    BoxAnnotationManipulator &boxEditor() { return m_boxEditor; }
    /// The first, second and depth corners of the box being drawn.
    const std::optional<Eigen::Vector3d> &boxFirstCorner() const { return m_boxFirstCorner; }
    const std::optional<Eigen::Vector3d> &boxSecondCorner() const { return m_boxSecondCorner; }

    /// Copies the shared line settings into the line preview (after a change of them).
    void lineSettingsChanged();

private:
    /// The mouse function of the 2D and slice views: `buttonDown` for a press and moves with the
    /// button held; true when the event is consumed.
    bool mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    /// The 3D view's mouse while adding a landmark: the cursor follows the volume's first
    /// visible point under the mouse, a left click there adds the landmark.
    bool volumeInput(const ToolInput &in);
    bool key(const ToolInput &in);
    bool landmarkMouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    bool boxMouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    bool lineMouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    void setCursor(std::optional<Cursor> cursor);
    AnnotationPicker pickerFor(const GlView &view) const;
    const std::vector<GeometricAnnotation> &frameAnnotations() const;
    uint64_t frame() const;
    /// Adds an annotation of the active type to the shown frame and focuses it.
    void addAnnotation(decltype(GeometricAnnotation::geometry) geometry, bool focus = true);
    void addBox(const Eigen::Vector3d &a, const Eigen::Vector3d &b);
    void updateBoxPreview(const Eigen::Vector3d &p, const Eigen::Vector3d &q);
    void placeEditBox(uint64_t index);
    void writeBackEditBox();
    /// Focuses the annotation, or when it is focused already starts dragging it.
    bool focusOrHold(uint64_t index);
    GUI::View *viewOf(const GlView &view) const;
    void centerViewsOn(uint64_t position);
    void reduceSelection();
    std::vector<InteractiveViewAdapter> imageViews() const;
    void addModeChanged(Parameter<bool> &mode);
    void installInteraction(bool on);
    void selectionChanged();
    void focusChanged();
    /// The box editor sits on the focused box of the shown frame, and is off otherwise.
    void followFocusWithEditor();
    const ProjectLayers::GeometricAnnotationType *typeAt(std::size_t type) const;
    const std::vector<ProjectLayers::GeometricAnnotationType> *types() const;

    const PointSettings &m_landmarkSettings;
    const AnnotationActionSharedState::LineSettings &m_lineSettings;
    DisplayWidgetMultiAdapter m_display;
    DataSet *m_dataSet = nullptr;
    bool m_active = false;
    bool m_interaction = true;
    unsigned m_activeType = 0;
    std::optional<Cursor> m_cursor;

    // The mouse function's state.
    bool m_pressConsumed = false;
    Eigen::Vector3d m_planeNormal = Eigen::Vector3d::UnitZ();
    bool m_landmarkDragging = false;
    AnnotationRef m_dragged;
    std::optional<AnnotationPicker::LineHandle> m_lineHandle;
    std::optional<Eigen::Vector3d> m_boxFirstCorner;
    std::optional<Eigen::Vector3d> m_boxSecondCorner;
    std::optional<Eigen::Vector3d> m_boxDepthPoint;

    // The 3D view's press that a release may complete to a click.
    int m_volumeButton = 0;
    bool m_volumePressed = false;

    // What the views show.
    GlPoint m_landmarkCursor;
    GlPoint m_boxCursor;
    std::unique_ptr<GlBox> m_boxPreview;
    GlLineMeasurementToBeAdded m_linePreview;
    GlBox m_editBox;
    BoxAnnotationManipulator m_boxEditor;
    /// The box annotation the editor sits on.
    AnnotationRef m_edited;
    /// The tool is adding an annotation of its own.
    bool m_placing = false;

    AnnotationListModel m_model;
    std::unique_ptr<QItemSelectionModel> m_selection;
    Utils::AutoDisconnectSignals m_connections;
};

}  // namespace Quarvex
