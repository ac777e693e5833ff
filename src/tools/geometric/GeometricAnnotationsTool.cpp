/*
 * Routes mouse, keys and layer signals to the three annotation modes and the list, which all work
 * on one shared target. activate() marks the target active, starts the list and connects the
 * layer's signals; deactivate() undoes this in an order that lets the list still clear the focus.
 * Mouse events in slice views pass the box editor first and then the mode of the active type's
 * kind. Changes to the layer come back as signals, which end drags, refresh the box handles and
 * update the rows.
 */
#include "tools/geometric/GeometricAnnotationsTool.h"

#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

namespace Quarvex {

// The modes and the list keep working with the target and the parameters passed here, which are
// declared before them in the class and so are constructed earlier and destroyed later.
GeometricAnnotationsTool::GeometricAnnotationsTool(
    const PointSettings &landmarks, const AnnotationActionSharedState::LineSettings &lines)
    : m_landmarks(m_target, landmarks, addingLandmark)
    , m_boxes(m_target, addingBox)
    , m_lines(m_target, lines, addingLine)
    , m_list(m_target, focusOnSelection, [this](unsigned type) { setActiveType(type); })
{
    // The modes ask for a cursor through this callback, so their requests share the duplicate
    // check in setCursor().
    m_target.setCursor = [this](std::optional<Cursor> cursor) { setCursor(cursor); };
    for (Parameter<bool> *mode : {&addingLandmark, &addingBox, &addingLine})
        mode->signalValueChanged.connect(this, [this, mode] { addModeChanged(*mode); });
}

GeometricAnnotationsTool::~GeometricAnnotationsTool()
{
    // Deactivation needs the modes and the list, so it runs here while the members still exist.
    if (m_target.active)
        deactivate();
}

// --- Context -------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setDataSet(DataSet *dataSet)
{
    m_target.dataSet = dataSet;
    // The line preview takes its image from the dataset and gets null when there is no dataset or
    // no image.
    m_lines.preview().setImage(dataSet && dataSet->image() ? dataSet->image()->img() : nullptr);
}

// --- Lifecycle -----------------------------------------------------------------------------------

void GeometricAnnotationsTool::activate()
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    // A second call while active returns here, so the signals are not connected twice.
    if (m_target.active || !l || !m_target.types())
        return;
    // Must come before the list starts, because the list ignores selection changes while the
    // target is inactive.
    m_target.active = true;
    // Setting the stored type again checks it against the present layer: index 5 in a layer with
    // three types falls back to 0. It also refreshes the colours before the list selects that
    // type's row.
    setActiveType(m_target.activeType);
    m_list.start();

    m_connections.add(l->signalFocusChanged.connect(this, [this] { focusChanged(); }));
    m_connections.add(
        m_target.dataSet->image()->selection().signalSelectionChanged.connect(this, [this] {
            // Another slice or frame may be shown now, so a drag begun on the earlier one ends
            // before the rows are rebuilt.
            m_landmarks.endDrag();
            m_lines.endDrag();
            m_boxes.followFocus();
            m_list.resetModel();
        }));
    m_connections.add(l->signalDataReset.connect(this, [this] {
        // A reset can replace the annotations under a drag or focus, so the modes let go of the
        // old ones before the list reads the new data.
        m_landmarks.replaced();
        m_lines.endDrag();
        m_boxes.followFocus();
        m_list.resetModel();
    }));
    m_connections.add(l->signalAnnotationAdded.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t) {
            // The rows cover the shown frame alone; an annotation added to another frame appears
            // when that frame is shown and the list is rebuilt.
            if (f == m_target.frame())
                m_list.added(a);
        }));
    m_connections.add(l->signalAnnotationRemoved.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t index) {
            // The modes hear of removals in every frame and are given the frame to compare, while
            // the list is told about the shown one only.
            m_landmarks.removed(f, index);
            m_lines.removed(f, index);
            m_boxes.removed(f, index);
            if (f == m_target.frame())
                m_list.removed(a, index);
        }));

    installInteraction();
    // The editor's handles; its input comes through input().
    m_boxes.enter();
    // Add modes that stayed on show their cursors again.
    for (Parameter<bool> *mode : {&addingBox, &addingLine})
        if (mode->value())
            addModeChanged(*mode);
    m_target.display.update();
}

void GeometricAnnotationsTool::deactivate()
{
    if (!m_target.active)
        return;
    // Disconnected first, so that clearing the focus in the next step does not come back through
    // focusChanged().
    m_connections.clear();
    // Runs while the target is still active, since otherwise emptying the selection would not
    // clear the layer's focus.
    m_list.stop();
    addingLandmark = false;
    m_landmarks.leave();
    m_boxes.leave();
    m_lines.leave();
    m_target.pressConsumed = false;
    m_target.active = false;
    setCursor(std::nullopt);
    m_target.display.update();
}

// --- Types ---------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setActiveType(unsigned type)
{
    const auto *t = m_target.types();
    // An index out of range, or a layer without types, gives type 0.
    m_target.activeType = t && type < t->size() ? type : 0;
    // Without any type the cursor, preview and box colours stay as they were, but the signal is
    // still sent.
    if (const auto *active = m_target.typeAt(m_target.activeType)) {
        const QColor opaque = colorOf(*active, 1.0);
        m_landmarks.cursor().setColor(opaque);
        m_lines.preview().setColor(opaque);
        m_boxes.setColor(opaque);
    }
    m_target.display.update();
    signalActiveTypeChanged.emitSignal();
}

// --- Add modes -----------------------------------------------------------------------------------

void GeometricAnnotationsTool::addModeChanged(Parameter<bool> &mode)
{
    // The parameter is recognised by its address. Switching the box mode keeps a multiple
    // selection; the landmark and line modes shrink it to the current row.
    if (&mode == &addingBox) {
        m_boxes.addModeChanged();
    } else {
        m_list.reduceSelection();
        if (&mode == &addingLandmark)
            m_landmarks.addModeChanged();
        else
            m_lines.addModeChanged();
    }
    m_target.display.update();
}

bool GeometricAnnotationsTool::addAtIntersection()
{
    m_list.reduceSelection();
    const auto group = m_target.display.viewGroup(0);
    // There is no centre when the first view group is missing or its planes do not meet. The
    // selection has been reduced even if the call then fails.
    const auto center = group ? group->intersectionCenter() : std::nullopt;
    if (!center || !m_target.layer())
        return false;
    m_target.addAnnotation(*center);
    m_target.display.update();
    return true;
}

// --- Input ---------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setCursor(std::optional<Cursor> cursor)
{
    // Modes may ask for the same cursor on each mouse move; listeners hear of real changes only.
    if (cursor == m_cursor)
        return;
    m_cursor = cursor;
    signalCursor.emitSignal(cursor);
}

bool GeometricAnnotationsTool::input(const ToolInput &in)
{
    // Keys are handled before the active check; key() asks only for a dataset.
    if (in.isKey())
        return key(in);
    if (!m_target.active || !in.isMouse())
        return false;
    // In the 3D view the landmark mode is the one that takes the mouse, whatever the active kind,
    // and events already claimed are left alone.
    if (in.view->kind() == GUI::View::View3D)
        return in.unclaimed && m_landmarks.volumeInput(in);
    if (in.unclaimed)
        return false;
    // The box editor before the kinds' mouse; it stays when Space switches the mouse off.
    if (deliverToManipulator(m_boxes.editor(), in))
        return true;
    if (!m_target.interaction)
        return false;
    switch (in.type) {
    case ToolInput::Type::Press:
    case ToolInput::Type::Move:
    case ToolInput::Type::Release:
        // Press, move and release share one call and are told apart by the button state; a left
        // release arrives as not held.
        return mouse(in.leftHeld(), in.world, *in.glView());
    default:
        return false;
    }
}

bool GeometricAnnotationsTool::mouse(bool buttonDown, const Eigen::Vector3d &position,
                                     const GlView &view)
{
    if (!m_target.active || !m_target.layer())
        return false;
    // The landmark cursor and the line preview get the position whichever kind is active.
    m_landmarks.cursor().setPosition(position);
    m_lines.follow(position);
    // Without an active kind none of the branches matches and the event stays unconsumed.
    const auto kind = m_target.activeKind();
    bool consumed = false;
    if (kind == GeometricAnnotationKind::Landmark)
        consumed = m_landmarks.mouse(buttonDown, position, view);
    else if (kind == GeometricAnnotationKind::BoundingBox)
        consumed = m_boxes.mouse(buttonDown, position, view);
    else if (kind == GeometricAnnotationKind::LineMeasurement)
        consumed = m_lines.mouse(buttonDown, position, view);
    if (addingLandmark || addingBox || addingLine)
        m_target.display.update();  // the cursors and previews follow the mouse
    return consumed;
}

void GeometricAnnotationsTool::setInteractionEnabled(bool on)
{
    if (on == m_target.interaction)
        return;
    m_target.interaction = on;
    // While inactive the switch is just stored; activate() applies it later.
    if (m_target.active)
        installInteraction();
    m_target.display.update();
    signalInteractionEnabled.emitSignal(on);
}

void GeometricAnnotationsTool::installInteraction()
{
    m_landmarks.interactionChanged();
}

// --- Focus ---------------------------------------------------------------------------------------

void GeometricAnnotationsTool::focusChanged()
{
    m_boxes.followFocus();
    m_list.focusChanged();
}

// --- Keys ----------------------------------------------------------------------------------------

bool GeometricAnnotationsTool::key(const ToolInput &k)
{
    if (!m_target.dataSet)
        return false;
    // Actions run on the first press alone. Repeats and releases of the digit, A and Delete keys
    // are still consumed, so they do not reach other handlers.
    const bool fresh = k.isKeyPress() && !k.autoRepeat;
    const int scanCode = int(k.nativeScanCode);
    if (scanCode >= kFirstDigitScanCode && scanCode <= kLastDigitScanCode) {
        // Scan code 12 gives row 12 - 10 = 2, the third type. Selecting the row then sets the
        // active type through the list's callback.
        if (fresh)
            m_list.selectTypeRow(scanCode - kFirstDigitScanCode);
        return true;
    }
    switch (k.key) {
    case Qt::Key_A:
        if (fresh) {
            const auto kind = m_target.activeKind();
            if (kind == GeometricAnnotationKind::BoundingBox)
                addingBox = !addingBox;
            else if (kind == GeometricAnnotationKind::LineMeasurement)
                addingLine = !addingLine;
            else if (kind == GeometricAnnotationKind::Landmark) {
                // The modifiers must be exactly Alt; with Alt and Shift together the key toggles
                // the add mode instead.
                if (k.keyboardModifiers == Qt::AltModifier)
                    addAtIntersection();
                else
                    addingLandmark = !addingLandmark;
            }
        }
        return true;
    case Qt::Key_Delete:
        // A held Delete key removes one selection, not whatever gets selected afterwards.
        if (fresh)
            m_list.removeSelected();
        return true;
    case Qt::Key_Escape:
        if (fresh) {
            addingLandmark = false;
            addingBox = false;
            addingLine = false;
        }
        return false;
    case Qt::Key_Space:
        // Without this test a held Space would keep flipping the interaction, and its release
        // would flip it back.
        if (!fresh)
            return false;
        setInteractionEnabled(!m_target.interaction);
        return true;
    default:
        return false;
    }
}

}  // namespace Quarvex
