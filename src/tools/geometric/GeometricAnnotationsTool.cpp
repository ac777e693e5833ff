#include "tools/geometric/GeometricAnnotationsTool.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <variant>

namespace Quarvex {

namespace {

const std::vector<GeometricAnnotation> &noAnnotations()
{
    static const std::vector<GeometricAnnotation> empty;
    return empty;
}

QColor colorOf(const ProjectLayers::GeometricAnnotationType &type, double alpha)
{
    const Eigen::Vector4d c = type.color.cwiseMax(0.0).cwiseMin(1.0);
    return QColor::fromRgbF(c[0], c[1], c[2], alpha);
}

/// The centre of an annotation: its point, its box's centre or its line's middle.
Eigen::Vector3d centerOf(const GeometricAnnotation &a)
{
    if (const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry))
        return *p;
    if (const auto *b = std::get_if<Geometry::AlignedBox>(&a.geometry))
        return (b->min + b->max) * 0.5;
    const auto &l = std::get<Geometry::LineSegment>(a.geometry);
    return (l.start() + l.end()) * 0.5;
}

}  // namespace

GeometricAnnotationsTool::GeometricAnnotationsTool(
    const PointSettings &landmarks, const AnnotationActionSharedState::LineSettings &lines)
    : m_landmarkSettings(landmarks)
    , m_lineSettings(lines)
    , m_landmarkCursor(Eigen::Vector3d::Zero(), 10.0)
    , m_boxEditor(m_editBox)
    , m_selection(std::make_unique<QItemSelectionModel>(&m_model))
{
    // The cursors show on every slice, wherever the mouse is.
    m_landmarkCursor.setAlwaysVisible(true);
    m_boxCursor.setAlwaysVisible(true);
    m_linePreview.setSettings(lines);
    m_boxEditor.signalChanged.connect(this, [this] { writeBackEditBox(); });
    for (Parameter<bool> *mode : {&addingLandmark, &addingBox, &addingLine})
        mode->signalValueChanged.connect(this, [this, mode] { addModeChanged(*mode); });
    QObject::connect(m_selection.get(), &QItemSelectionModel::selectionChanged, m_selection.get(),
                     [this] { selectionChanged(); });
}

GeometricAnnotationsTool::~GeometricAnnotationsTool()
{
    if (m_active)
        deactivate();
    // The selection model goes before the model it watches.
    m_selection.reset();
}

// --- Context -------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setDataSet(DataSet *dataSet)
{
    m_dataSet = dataSet;
    m_linePreview.setImage(dataSet && dataSet->image() ? dataSet->image()->img() : nullptr);
}

DataSet::GeometricAnnotationData *GeometricAnnotationsTool::layer() const
{
    return m_dataSet && m_dataSet->image() ? m_dataSet->geometricAnnotations() : nullptr;
}

const std::vector<ProjectLayers::GeometricAnnotationType> *GeometricAnnotationsTool::types() const
{
    const auto *l = layer();
    const auto *record = l ? l->descriptorData() : nullptr;
    return record && record->layer() ? &record->layer()->types() : nullptr;
}

const ProjectLayers::GeometricAnnotationType *
GeometricAnnotationsTool::typeAt(std::size_t type) const
{
    const auto *t = types();
    return t && type < t->size() ? &(*t)[type] : nullptr;
}

bool GeometricAnnotationsTool::singleSlice() const
{
    const SharedImage *image
        = m_dataSet && m_dataSet->image() ? m_dataSet->image()->img() : nullptr;
    return image && image->descriptor().slices <= 1 && image->descriptor().height > 1;
}

uint64_t GeometricAnnotationsTool::frame() const
{
    const int f = m_dataSet && m_dataSet->image() ? m_dataSet->image()->selection().focus() : 0;
    return uint64_t(std::max(f, 0));
}

const std::vector<GeometricAnnotation> &GeometricAnnotationsTool::frameAnnotations() const
{
    const auto *l = layer();
    const uint64_t f = frame();
    return l && f < l->data().size() ? l->data()[f] : noAnnotations();
}

// --- Lifecycle -----------------------------------------------------------------------------------

void GeometricAnnotationsTool::activate()
{
    DataSet::GeometricAnnotationData *l = layer();
    if (m_active || !l || !types())
        return;
    m_active = true;
    setActiveType(m_activeType);
    m_model.setTypes(*types());
    resetModel();
    if (m_activeType < unsigned(m_model.rowCount()))
        m_selection->select(m_model.index(int(m_activeType), 0),
                            QItemSelectionModel::ClearAndSelect);

    m_connections.add(l->signalFocusChanged.connect(this, [this] { focusChanged(); }));
    m_connections.add(m_dataSet->image()->selection().signalSelectionChanged.connect(this, [this] {
        m_landmarkDragging = false;
        m_dragged.clear();
        m_lineHandle.reset();
        followFocusWithEditor();
        resetModel();
    }));
    m_connections.add(l->signalDataReset.connect(this, [this] {
        m_dragged.clear();
        m_lineHandle.reset();
        followFocusWithEditor();
        resetModel();
    }));
    m_connections.add(l->signalAnnotationAdded.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t) {
            if (f != frame())
                return;
            const QModelIndex row = m_model.appended(a);
            if (!row.isValid())
                return;
            signalAnnotationRowAdded.emitSignal(row);
            m_selection->select(row, QItemSelectionModel::ClearAndSelect);
        }));
    m_connections.add(l->signalAnnotationRemoved.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t index) {
            m_dragged.removed(f, index);
            m_edited.removed(f, index);
            if (f == frame())
                m_model.removed(a, std::size_t(index), frameAnnotations());
        }));

    m_volumePressed = false;
    installInteraction(m_interaction);
    // The editor's handles; its input comes through input().
    for (const InteractiveViewAdapter &v : m_display.views(DisplayWidgetMultiAdapter::Views2D
                                                           | DisplayWidgetMultiAdapter::SliceViews))
        v.addObject(&m_boxEditor.handles());
    // Add modes that stayed on show their cursors again.
    for (Parameter<bool> *mode : {&addingBox, &addingLine})
        if (mode->value())
            addModeChanged(*mode);
    m_display.update();
}

void GeometricAnnotationsTool::deactivate()
{
    if (!m_active)
        return;
    m_volumePressed = false;
    m_connections.clear();
    m_selection->clear();
    m_model.setTypes({});
    addingLandmark = false;
    for (const InteractiveViewAdapter &v : m_display.views()) {
        v.removeObject(&m_boxEditor.handles());
        v.removeObject(&m_landmarkCursor);
        v.removeObject(&m_boxCursor);
        v.removeObject(&m_linePreview);
        if (m_boxPreview)
            v.removeObject(m_boxPreview.get());
    }
    m_boxEditor.setEnabled(false);
    m_edited.clear();
    m_dragged.clear();
    m_landmarkDragging = false;
    m_lineHandle.reset();
    m_pressConsumed = false;
    m_active = false;
    setCursor(std::nullopt);
    m_display.update();
}

// --- Types ---------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setActiveType(unsigned type)
{
    const auto *t = types();
    m_activeType = t && type < t->size() ? type : 0;
    if (const auto *active = typeAt(m_activeType)) {
        const QColor opaque = colorOf(*active, 1.0);
        m_landmarkCursor.setColor(opaque);
        m_linePreview.setColor(opaque);
        m_boxCursor.setColor(opaque);
        if (m_boxPreview)
            m_boxPreview->setColor(opaque);
    }
    m_display.update();
    signalActiveTypeChanged.emitSignal();
}

std::optional<GeometricAnnotationKind> GeometricAnnotationsTool::activeKind() const
{
    const auto *t = typeAt(m_activeType);
    return t ? std::optional(t->kind) : std::nullopt;
}

// --- Add modes -----------------------------------------------------------------------------------

std::vector<InteractiveViewAdapter> GeometricAnnotationsTool::imageViews() const
{
    if (m_dataSet && m_dataSet->image())
        return m_display.dataViews(m_dataSet->image(), 0);
    return m_display.views();
}

void GeometricAnnotationsTool::addModeChanged(Parameter<bool> &mode)
{
    const bool on = mode.value();
    if (&mode == &addingBox) {
        for (const InteractiveViewAdapter &v : m_display.views()) {
            if (on && m_active)
                v.addObject(&m_boxCursor);
            else
                v.removeObject(&m_boxCursor);
            if (!on && m_boxPreview)
                v.removeObject(m_boxPreview.get());
        }
        if (!on)
            m_boxPreview.reset();
        m_boxFirstCorner.reset();
        m_boxSecondCorner.reset();
        m_boxDepthPoint.reset();
    } else {
        reduceSelection();
        GlObject *shown = &mode == &addingLandmark ? static_cast<GlObject *>(&m_landmarkCursor)
                                                   : static_cast<GlObject *>(&m_linePreview);
        for (const InteractiveViewAdapter &v : imageViews()) {
            if (on && m_active && m_interaction)
                v.addObject(shown);
            else
                v.removeObject(shown);
        }
        if (&mode == &addingLine) {
            // A line begins afresh each time.
            m_linePreview.setStart(std::nullopt);
            m_linePreview.setEnd(std::nullopt);
        }
    }
    m_display.update();
}

bool GeometricAnnotationsTool::addAtIntersection()
{
    reduceSelection();
    const auto group = m_display.viewGroup(0);
    const auto center = group ? group->intersectionCenter() : std::nullopt;
    if (!center || !layer())
        return false;
    addAnnotation(*center);
    m_display.update();
    return true;
}

void GeometricAnnotationsTool::addAnnotation(decltype(GeometricAnnotation::geometry) geometry,
                                             bool focus)
{
    DataSet::GeometricAnnotationData *l = layer();
    if (!l)
        return;
    GeometricAnnotation a;
    a.type = m_activeType;
    a.geometry = std::move(geometry);
    const uint64_t f = frame();
    // The new annotation is where the user put it: its row is selected without moving the views.
    m_placing = true;
    l->add(f, a);
    m_placing = false;
    if (focus && f < l->data().size() && !l->data()[f].empty())
        l->setFocus(f, l->data()[f].size() - 1);
}

// --- Mouse ---------------------------------------------------------------------------------------

void GeometricAnnotationsTool::setCursor(std::optional<Cursor> cursor)
{
    if (cursor == m_cursor)
        return;
    m_cursor = cursor;
    signalCursor.emitSignal(cursor);
}

AnnotationPicker GeometricAnnotationsTool::pickerFor(const GlView &view) const
{
    return AnnotationPicker(view.viewState());
}

bool GeometricAnnotationsTool::input(const ToolInput &in)
{
    if (in.isKey())
        return key(in);
    if (!m_active || !in.isMouse())
        return false;
    if (in.view->kind() == GUI::View::View3D)
        return in.unclaimed && volumeInput(in);
    if (in.unclaimed)
        return false;
    // The box editor before the mouse function; it stays when Space switches the mouse off.
    if (deliverToManipulator(m_boxEditor, in))
        return true;
    if (!m_interaction)
        return false;
    switch (in.type) {
    case ToolInput::Type::Press:
    case ToolInput::Type::Move:
    case ToolInput::Type::Release:
        return mouse(in.leftHeld(), in.world, *in.glView());
    default:
        return false;
    }
}

bool GeometricAnnotationsTool::mouse(bool buttonDown, const Eigen::Vector3d &position,
                                     const GlView &view)
{
    if (!m_active || !layer())
        return false;
    m_landmarkCursor.setPosition(position);
    if (m_linePreview.end())
        m_linePreview.setEnd(position);
    else
        m_linePreview.setStart(position);
    const auto kind = activeKind();
    bool consumed = false;
    if (kind == GeometricAnnotationKind::Landmark)
        consumed = landmarkMouse(buttonDown, position, view);
    else if (kind == GeometricAnnotationKind::BoundingBox)
        consumed = boxMouse(buttonDown, position, view);
    else if (kind == GeometricAnnotationKind::LineMeasurement)
        consumed = lineMouse(buttonDown, position, view);
    if (addingLandmark || addingBox || addingLine)
        m_display.update();  // the cursors and previews follow the mouse
    return consumed;
}

bool GeometricAnnotationsTool::focusOrHold(uint64_t index)
{
    DataSet::GeometricAnnotationData &l = *layer();
    const uint64_t f = frame();
    if (l.focus() == DataSet::GeometricAnnotationData::Focus(f, index))
        return true;
    l.setFocus(f, index);
    return false;
}

bool GeometricAnnotationsTool::landmarkMouse(bool buttonDown, const Eigen::Vector3d &position,
                                             const GlView &view)
{
    const std::optional<std::size_t> hovered
        = pickerFor(view).landmark(frameAnnotations(), position, m_landmarkSettings.size);
    if (m_landmarkDragging)
        setCursor(Cursor::ClosedHand);
    else
        setCursor(!buttonDown && hovered ? Cursor::PointingHand : Cursor::Arrow);

    if (!buttonDown) {
        const bool consumed = m_pressConsumed;
        m_pressConsumed = false;
        m_landmarkDragging = false;
        m_dragged.clear();
        return consumed;
    }
    const uint64_t f = frame();
    const auto holdOrFocus = [&](std::size_t index) {
        if (focusOrHold(index)) {
            m_landmarkDragging = true;
            m_dragged.set(f, index);
            setCursor(Cursor::ClosedHand);
        }
    };
    if (!m_pressConsumed) {
        if (addingLandmark) {
            addAnnotation(position);
            addingLandmark = false;
            m_pressConsumed = true;
            return true;
        }
        if (!hovered)
            return false;
        m_pressConsumed = true;
        holdOrFocus(*hovered);
        return true;
    }
    if (!m_landmarkDragging && hovered)
        holdOrFocus(*hovered);
    if (!m_landmarkDragging)
        return true;
    // The drag goes on when the mouse leaves the landmark; it writes only over a landmark.
    AnnotationEdits::moveLandmark(*layer(), m_dragged, position);
    return true;
}

bool GeometricAnnotationsTool::lineMouse(bool buttonDown, const Eigen::Vector3d &position,
                                         const GlView &view)
{
    const std::optional<AnnotationPicker::LineHandle> candidate
        = pickerFor(view).line(frameAnnotations(), position, m_lineSettings.size);
    if (m_lineHandle)
        setCursor(Cursor::ClosedHand);
    else
        setCursor(!buttonDown && candidate ? Cursor::PointingHand : Cursor::Arrow);

    if (!buttonDown) {
        const bool consumed = m_pressConsumed;
        m_pressConsumed = false;
        m_lineHandle.reset();
        m_dragged.clear();
        return consumed;
    }
    const uint64_t f = frame();
    const auto holdOrFocus = [&](const AnnotationPicker::LineHandle &handle) {
        if (focusOrHold(handle.index)) {
            m_lineHandle = handle;
            m_dragged.set(f, handle.index);
            setCursor(Cursor::ClosedHand);
        }
    };
    if (!m_pressConsumed) {
        if (addingLine) {
            // A click fixes the first point; the second click adds the line. These presses are
            // not held, so a drag adds the line at its first move.
            if (!m_linePreview.start())
                return false;
            if (!m_linePreview.end()) {
                m_linePreview.setEnd(*m_linePreview.start());
                return true;
            }
            const Geometry::LineSegment line(*m_linePreview.start(), *m_linePreview.end());
            m_linePreview.setStart(std::nullopt);
            m_linePreview.setEnd(std::nullopt);
            addAnnotation(line);
            addingLine = false;
            return true;
        }
        if (!candidate)
            return false;
        m_pressConsumed = true;
        holdOrFocus(*candidate);
        return true;
    }
    if (!m_lineHandle && candidate)
        holdOrFocus(*candidate);
    if (!m_lineHandle)
        return true;
    AnnotationEdits::moveLine(*layer(), m_dragged, *m_lineHandle, position);
    return true;
}

bool GeometricAnnotationsTool::boxMouse(bool buttonDown, const Eigen::Vector3d &position,
                                        const GlView &view)
{
    m_boxCursor.setPosition(position);
    const Eigen::Vector3d &n = m_planeNormal;
    if (m_boxFirstCorner) {
        const Eigen::Vector3d &a = *m_boxFirstCorner;
        if (m_boxDepthPoint)
            updateBoxPreview(a + (position - a).dot(n) * n,
                             *m_boxSecondCorner + (*m_boxDepthPoint - a).dot(n) * n);
        else if (m_boxSecondCorner)
            updateBoxPreview(a, *m_boxSecondCorner + (position - a).dot(n) * n);
        else
            updateBoxPreview(a, position);
    }
    if (!buttonDown) {
        const bool consumed = m_pressConsumed;
        m_pressConsumed = false;
        return consumed;
    }
    if (m_pressConsumed)
        return true;

    if (!addingBox) {
        // Picking: never consumed, so the box editor and the views still get the press.
        if (m_boxEditor.interactionMode() != 0)
            return false;
        const SharedImage *image = m_dataSet->image()->img();
        if (!image)
            return false;
        if (const auto box = AnnotationPicker::box(frameAnnotations(), position, *image))
            layer()->setFocus(frame(), *box);
        return false;
    }

    m_pressConsumed = true;
    if (!m_boxFirstCorner) {
        m_boxFirstCorner = position;
        if (const auto *slice = dynamic_cast<const GlSliceView *>(&view))
            m_planeNormal = slice->slice().slice().normal().normalized();
        return true;
    }
    const Eigen::Vector3d &a = *m_boxFirstCorner;
    const double depth = (position - a).dot(n);
    if (!m_boxSecondCorner) {
        if (singleSlice() || std::abs(depth) > kPlaneTolerance) {
            addBox(a, position);
        } else {
            m_boxSecondCorner = position;
            // The other views move to the box so that its depth can be given there.
            Seg::centerSliceViewsAt(m_display, (a + position) * 0.5, viewOf(view), true);
        }
        return true;
    }
    if (std::abs(depth) <= kPlaneTolerance)
        return true;
    m_boxDepthPoint = position;
    addBox(a, *m_boxSecondCorner + (position - a).dot(n) * n);
    return true;
}

void GeometricAnnotationsTool::addBox(const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    if (activeKind() != GeometricAnnotationKind::BoundingBox) {
        QVX_LOG_ERROR("", "Could not add bounding box because the wrong type is selected. This "
                          "should not be possible.");
        return;
    }
    const SharedImage *image = m_dataSet->image()->img();
    const auto [lower, upper] = AnnotationEdits::minMax(a, b, *image);
    addAnnotation(Geometry::AlignedBox(lower, upper));
    addingBox = false;
}

void GeometricAnnotationsTool::updateBoxPreview(const Eigen::Vector3d &p, const Eigen::Vector3d &q)
{
    const Eigen::Matrix3d m = m_dataSet->image()->matrix().block<3, 3>(0, 0);
    if (!m_boxPreview) {
        m_boxPreview = std::make_unique<GlBox>();
        m_boxPreview->setOrientation(m.inverse());
        if (const auto *active = typeAt(m_activeType))
            m_boxPreview->setColor(colorOf(*active, active->color[3]));
        m_boxPreview->setLineWidth(4.0);
        for (const InteractiveViewAdapter &v : m_display.views())
            v.addObject(m_boxPreview.get());
    }
    m_boxPreview->setCenter((p + q) * 0.5);
    Eigen::Vector3d extent = (m * (p - q)).cwiseAbs();
    if (singleSlice())
        extent.z() = 1.0;
    m_boxPreview->setExtent(extent);
}

bool GeometricAnnotationsTool::volumeClick(const std::optional<Eigen::Vector3d> &hit)
{
    if (!m_active || !m_interaction || !addingLandmark || !hit || !layer())
        return false;
    addAnnotation(*hit, false);
    addingLandmark = false;
    m_display.update();
    return true;
}

void GeometricAnnotationsTool::volumeHover(const std::optional<Eigen::Vector3d> &hit)
{
    if (hit && m_active && addingLandmark) {
        m_landmarkCursor.setPosition(*hit);
        m_display.update();
    }
}

void GeometricAnnotationsTool::setInteractionEnabled(bool on)
{
    if (on == m_interaction)
        return;
    m_interaction = on;
    if (m_active)
        installInteraction(on);
    m_display.update();
    signalInteractionEnabled.emitSignal(on);
}

void GeometricAnnotationsTool::installInteraction(bool on)
{
    for (const InteractiveViewAdapter &v : m_display.views()) {
        if (on && addingLandmark)
            v.addObject(&m_landmarkCursor);
        else if (!on)
            v.removeObject(&m_landmarkCursor);
    }
}

GUI::View *GeometricAnnotationsTool::viewOf(const GlView &view) const
{
    for (const InteractiveViewAdapter &v : m_display.views())
        if (v.view() && &v.view()->glView() == &view)
            return v.view();
    return nullptr;
}

// --- The box editor ------------------------------------------------------------------------------

void GeometricAnnotationsTool::placeEditBox(uint64_t index)
{
    const auto &annotations = frameAnnotations();
    const auto *box = index < annotations.size()
                          ? std::get_if<Geometry::AlignedBox>(&annotations[index].geometry)
                          : nullptr;
    if (!box)
        return;
    m_edited.set(frame(), index);
    // Placing is no edit: the editor announces only what the user does.
    m_editBox.setCenter((box->min + box->max) * 0.5);
    Eigen::Vector3d extent = (m_editBox.orientation().inverse() * (box->min - box->max)).cwiseAbs();
    if (singleSlice())
        extent.z() = 1.0;
    m_editBox.setExtent(extent);
    if (const auto *type = typeAt(annotations[index].type))
        m_editBox.setColor(colorOf(*type, 1.0));
    m_boxEditor.setEnabled(true);
}

void GeometricAnnotationsTool::writeBackEditBox()
{
    DataSet::GeometricAnnotationData *l = layer();
    if (!l || activeKind() != GeometricAnnotationKind::BoundingBox)
        return;
    Eigen::Vector3d extent = m_editBox.extent();
    if (singleSlice())
        extent.z() = 0.0;
    const Eigen::Vector3d half = m_editBox.orientation() * (0.5 * extent);
    const auto [lower, upper] = AnnotationEdits::minMax(
        m_editBox.center() - half, m_editBox.center() + half, *m_dataSet->image()->img());
    AnnotationEdits::writeBackBox(*l, m_edited, frame(), lower, upper);
}

// --- The list ------------------------------------------------------------------------------------

void GeometricAnnotationsTool::resetModel()
{
    m_model.reset(frameAnnotations());
}

std::vector<unsigned> GeometricAnnotationsTool::selectedPositions() const
{
    std::vector<unsigned> out;
    const auto &annotations = frameAnnotations();
    for (const QModelIndex &index : m_selection->selectedIndexes())
        if (const auto position = m_model.position(annotations, index))
            out.push_back(unsigned(*position));
    return out;
}

void GeometricAnnotationsTool::reduceSelection()
{
    if (m_selection->selectedIndexes().size() > 1)
        m_selection->select(m_selection->currentIndex(), QItemSelectionModel::ClearAndSelect);
}

void GeometricAnnotationsTool::selectionChanged()
{
    // A multiple selection changes neither the active type nor the focus; what one selected row
    // stands for is the same however the selection came to hold it alone.
    const QModelIndexList indexes = m_selection->selectedIndexes();
    DataSet::GeometricAnnotationData *l = layer();
    if (indexes.size() > 1 || !m_active || !l)
        return;
    if (indexes.isEmpty()) {
        l->clearFocus();
        return;
    }
    const QModelIndex index = indexes.front();
    if (const auto type = m_model.typeOf(index))
        setActiveType(unsigned(*type));
    const auto position = m_model.position(frameAnnotations(), index);
    if (!position) {
        l->clearFocus();
        return;
    }
    if (!l->setFocus(frame(), *position))
        return;
    if (focusOnSelection && !m_placing)
        centerViewsOn(*position);
    m_display.update();
}

void GeometricAnnotationsTool::centerViewsOn(uint64_t position)
{
    const auto &annotations = frameAnnotations();
    if (position < annotations.size())
        Seg::centerSliceViewsAt(m_display, centerOf(annotations[position]), nullptr, true);
}

void GeometricAnnotationsTool::activated(const QModelIndex &index)
{
    if (focusOnSelection || !layer())
        return;
    if (const auto position = m_model.position(frameAnnotations(), index))
        centerViewsOn(*position);
}

void GeometricAnnotationsTool::followFocusWithEditor()
{
    DataSet::GeometricAnnotationData *l = layer();
    const auto focus = l ? l->focus() : std::nullopt;
    const auto &annotations = frameAnnotations();
    if (focus && focus->first == frame() && focus->second < annotations.size()
        && std::holds_alternative<Geometry::AlignedBox>(annotations[focus->second].geometry)) {
        placeEditBox(focus->second);
        return;
    }
    // The editor goes with the focus: it never sits on a box that is not focused.
    m_edited.clear();
    m_boxEditor.setEnabled(false);
}

void GeometricAnnotationsTool::focusChanged()
{
    followFocusWithEditor();
    DataSet::GeometricAnnotationData *l = layer();
    const auto focus = l ? l->focus() : std::nullopt;
    const auto &annotations = frameAnnotations();
    if (focus && focus->first == frame()) {
        if (focus->second >= annotations.size())
            return;
        followFocusWithEditor();
        const QModelIndex row = m_model.indexOf(annotations, focus->second);
        if (row.isValid())
            m_selection->select(row, QItemSelectionModel::ClearAndSelect);
        return;
    }
    const QModelIndexList selected = m_selection->selectedIndexes();
    if (std::any_of(selected.begin(), selected.end(),
                    [](const QModelIndex &i) { return i.parent().isValid(); }))
        m_selection->clearSelection();
}

void GeometricAnnotationsTool::removeSelected()
{
    DataSet::GeometricAnnotationData *l = layer();
    if (!l)
        return;
    const auto positions = selectedPositions();
    std::vector<std::size_t> ids(positions.begin(), positions.end());
    l->setFrameData(frame(), AnnotationListModel::withoutPositions(frameAnnotations(), ids));
    l->clearFocus();
    m_display.update();
}

void GeometricAnnotationsTool::changeType(unsigned type, const std::vector<unsigned> &positions)
{
    DataSet::GeometricAnnotationData *l = layer();
    if (!l || !typeAt(type))
        return;
    std::vector<std::size_t> ids(positions.begin(), positions.end());
    l->setFrameData(frame(), AnnotationListModel::withType(frameAnnotations(), ids, type));
    m_display.update();
}

std::vector<std::size_t> GeometricAnnotationsTool::changeTypeChoices() const
{
    const auto positions = selectedPositions();
    const auto kind = m_model.commonKind(
        frameAnnotations(), std::vector<std::size_t>(positions.begin(), positions.end()));
    return kind ? m_model.typesOfKind(*kind) : std::vector<std::size_t>();
}

void GeometricAnnotationsTool::clearFrame()
{
    if (DataSet::GeometricAnnotationData *l = layer()) {
        l->clear(frame());
        m_display.update();
    }
}

void GeometricAnnotationsTool::lineSettingsChanged()
{
    m_linePreview.setSettings(m_lineSettings);
}

// --- Keys ----------------------------------------------------------------------------------------

bool GeometricAnnotationsTool::key(const ToolInput &k)
{
    if (!m_dataSet)
        return false;
    const bool fresh = k.isKeyPress() && !k.autoRepeat;
    const int scanCode = int(k.nativeScanCode);
    if (scanCode >= kFirstDigitScanCode && scanCode <= kLastDigitScanCode) {
        const int row = scanCode - kFirstDigitScanCode;
        if (fresh && row < m_model.rowCount())
            m_selection->select(m_model.index(row, 0), QItemSelectionModel::ClearAndSelect);
        return true;
    }
    switch (k.key) {
    case Qt::Key_A:
        if (fresh) {
            const auto kind = activeKind();
            if (kind == GeometricAnnotationKind::BoundingBox)
                addingBox = !addingBox;
            else if (kind == GeometricAnnotationKind::LineMeasurement)
                addingLine = !addingLine;
            else if (kind == GeometricAnnotationKind::Landmark) {
                if (k.keyboardModifiers == Qt::AltModifier)
                    addAtIntersection();
                else
                    addingLandmark = !addingLandmark;
            }
        }
        return true;
    case Qt::Key_Delete:
        if (fresh)
            removeSelected();
        return true;
    case Qt::Key_Escape:
        if (fresh) {
            addingLandmark = false;
            addingBox = false;
            addingLine = false;
        }
        return false;
    case Qt::Key_Space:
        if (!fresh)
            return false;
        setInteractionEnabled(!m_interaction);
        return true;
    default:
        return false;
    }
}

// --- The 3D view ---------------------------------------------------------------------------------

bool GeometricAnnotationsTool::volumeInput(const ToolInput &in)
{
    auto *volume = dynamic_cast<GUI::VolumeView *>(in.view);
    if (!volume || !m_interaction || !addingLandmark)
        return false;
    const auto hit
        = [&] { return volume->glVolumeView().firstHitpointLocation(in.pos.cast<int>()); };
    switch (in.type) {
    case ToolInput::Type::Press:
        m_volumeButton = in.button;
        m_volumePressed = true;
        return true;
    case ToolInput::Type::Move:
        volumeHover(hit());
        return false;
    case ToolInput::Type::Release:
        if (!m_volumePressed || in.button != m_volumeButton || in.button != GUI::InputEvent::Left)
            return false;
        m_volumePressed = false;
        return volumeClick(hit());
    default:
        return false;
    }
}

}  // namespace Quarvex
