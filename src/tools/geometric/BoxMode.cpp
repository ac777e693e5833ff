/*
 * Lets the user draw boxes click by click and edit the focused one through handles. mouse()
 * collects the corners, shows them through updatePreview() and ends in addBox(), which writes to
 * the layer and switches the add mode off. Editing runs in a loop: followFocus() puts the editor
 * on the focused box, and the editor's change signal brings the result back through
 * writeBackEditBox(). m_edited ties the two halves together by recording which annotation the
 * editor stands for.
 */
#include "tools/geometric/BoxMode.h"

#include "dataset/DataSetGeometricAnnotationData.h"
#include "tools/geometric/AnnotationPicking.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <Eigen/LU>

#include <cmath>
#include <variant>

namespace Quarvex {

// The editor works on m_editBox, which is declared before it and therefore already constructed
// when m_editor is initialised.
BoxMode::BoxMode(GeometricTarget &target, Parameter<bool> &adding)
    : m_target(target)
    , m_adding(adding)
    , m_editor(m_editBox)
{
    // The cursor shows on every slice, wherever the mouse is.
    m_cursor.setAlwaysVisible(true);
    m_editor.signalChanged.connect(this, [this] { writeBackEditBox(); });
}

BoxMode::~BoxMode() = default;

bool BoxMode::mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view)
{
    m_cursor.setPosition(position);
    const Eigen::Vector3d &n = m_planeNormal;
    if (m_firstCorner) {
        // Once the second corner is set, the mouse contributes only its distance along the plane
        // normal. With n = (0,0,1), a = (0,0,5), second corner (10,8,5) and the mouse at (3,3,9),
        // the preview reaches from a to (10,8,9).
        const Eigen::Vector3d &a = *m_firstCorner;
        if (m_depthPoint)
            updatePreview(a + (position - a).dot(n) * n,
                          *m_secondCorner + (*m_depthPoint - a).dot(n) * n);
        else if (m_secondCorner)
            updatePreview(a, *m_secondCorner + (position - a).dot(n) * n);
        else
            updatePreview(a, position);
    }
    // pressConsumed makes one click count once: the press sets it, further calls with the button
    // held return early, and the release clears it while still being reported as used.
    if (!buttonDown) {
        const bool consumed = m_target.pressConsumed;
        m_target.pressConsumed = false;
        return consumed;
    }
    if (m_target.pressConsumed)
        return true;

    // While the editor reports a non-zero interaction mode, the focus is left alone, so dragging a
    // handle across another box does not switch to that one.
    if (!m_adding) {
        // Picking: never consumed, so the box editor and the views still get the press.
        if (m_editor.interactionMode() != 0)
            return false;
        const SharedImage *image = m_target.dataSet->image()->img();
        if (!image)
            return false;
        if (const auto box = AnnotationPicker::box(m_target.frameAnnotations(), position, *image))
            m_target.layer()->setFocus(m_target.frame(), *box);
        return false;
    }

    m_target.pressConsumed = true;
    // The first click fixes the plane. Its normal is normalised so that the dot products below are
    // distances that can be compared with kPlaneTolerance.
    if (!m_firstCorner) {
        m_firstCorner = position;
        if (const auto *slice = dynamic_cast<const GlSliceView *>(&view))
            m_planeNormal = slice->slice().slice().normal().normalized();
        return true;
    }
    const Eigen::Vector3d &a = *m_firstCorner;
    const double depth = (position - a).dot(n);
    if (!m_secondCorner) {
        // Two clicks are enough when there is no depth to give, or when the second one already
        // lies off the first corner's plane and so spans all three axes.
        if (m_target.singleSlice() || std::abs(depth) > kPlaneTolerance) {
            addBox(a, position);
        } else {
            m_secondCorner = position;
            // The other views move to the box so that its depth can be given there.
            Seg::centerSliceViewsAt(m_target.display, (a + position) * 0.5, m_target.viewOf(view),
                                    true);
        }
        return true;
    }
    // A third click still in the plane would give a box without depth; it is used up and the wait
    // for a depth goes on.
    if (std::abs(depth) <= kPlaneTolerance)
        return true;
    m_depthPoint = position;
    addBox(a, *m_secondCorner + (position - a).dot(n) * n);
    return true;
}

// Takes any two opposite corners, since minMax() sorts them along the image's pixel axes before
// the box is stored.
void BoxMode::addBox(const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    if (m_target.activeKind() != GeometricAnnotationKind::BoundingBox) {
        QVX_LOG_ERROR("", "Could not add bounding box because the wrong type is selected. This "
                          "should not be possible.");
        return;
    }
    const SharedImage *image = m_target.dataSet->image()->img();
    const auto [lower, upper] = AnnotationEdits::minMax(a, b, *image);
    m_target.addAnnotation(Geometry::AlignedBox(lower, upper));
    m_adding = false;
}

void BoxMode::updatePreview(const Eigen::Vector3d &p, const Eigen::Vector3d &q)
{
    const Eigen::Matrix3d m = m_target.dataSet->image()->matrix().block<3, 3>(0, 0);
    // Created on the first call and handed to every view once; later calls only move and resize
    // the same object.
    if (!m_preview) {
        m_preview = std::make_unique<GlBox>();
        m_preview->setOrientation(m.inverse());
        if (const auto *active = m_target.typeAt(m_target.activeType))
            m_preview->setColor(colorOf(*active, active->color[3]));
        m_preview->setLineWidth(4.0);
        for (const InteractiveViewAdapter &v : m_target.display.views())
            v.addObject(m_preview.get());
    }
    m_preview->setCenter((p + q) * 0.5);
    // The matrix turns the world diagonal into the box's own axes, its inverse being the preview's
    // orientation. The absolute value makes the order of the corners irrelevant.
    Eigen::Vector3d extent = (m * (p - q)).cwiseAbs();
    if (m_target.singleSlice())
        extent.z() = 1.0;
    m_preview->setExtent(extent);
}

void BoxMode::addModeChanged()
{
    const bool on = m_adding.value();
    // The views were given a plain pointer to the preview, so it has to be taken out of them
    // before the reset below destroys it.
    for (const InteractiveViewAdapter &v : m_target.display.views()) {
        if (on && m_target.active)
            v.addObject(&m_cursor);
        else
            v.removeObject(&m_cursor);
        if (!on && m_preview)
            v.removeObject(m_preview.get());
    }
    if (!on)
        m_preview.reset();
    // Corners are dropped in both directions, so neither a finished nor an abandoned box leaks
    // into the next one.
    m_firstCorner.reset();
    m_secondCorner.reset();
    m_depthPoint.reset();
}

void BoxMode::setColor(const QColor &opaque)
{
    m_cursor.setColor(opaque);
    if (m_preview)
        m_preview->setColor(opaque);
}

// An index past the list or an annotation of another shape leaves the editor as it was.
void BoxMode::placeEditBox(uint64_t index)
{
    const auto &annotations = m_target.frameAnnotations();
    const auto *box = index < annotations.size()
                          ? std::get_if<Geometry::AlignedBox>(&annotations[index].geometry)
                          : nullptr;
    if (!box)
        return;
    m_edited.set(m_target.frame(), index);
    // Placing is no edit: the editor announces only what the user does.
    m_editBox.setCenter((box->min + box->max) * 0.5);
    // With an identity orientation, a box from (0,0,2) to (10,4,6) gets centre (5,2,4) and extent
    // (10,4,4); writeBackEditBox() reverses this with half = (5,2,2).
    Eigen::Vector3d extent = (m_editBox.orientation().inverse() * (box->min - box->max)).cwiseAbs();
    if (m_target.singleSlice())
        extent.z() = 1.0;
    m_editBox.setExtent(extent);
    if (const auto *type = m_target.typeAt(annotations[index].type))
        m_editBox.setColor(colorOf(*type, 1.0));
    m_editor.setEnabled(true);
}

void BoxMode::writeBackEditBox()
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    if (!l || m_target.activeKind() != GeometricAnnotationKind::BoundingBox)
        return;
    Eigen::Vector3d extent = m_editBox.extent();
    // placeEditBox() gives the editor's box a depth of 1 on a single slice for display only.
    // Setting it to 0 here keeps that thickness out of the stored annotation.
    if (m_target.singleSlice())
        extent.z() = 0.0;
    const Eigen::Vector3d half = m_editBox.orientation() * (0.5 * extent);
    const auto [lower, upper] = AnnotationEdits::minMax(
        m_editBox.center() - half, m_editBox.center() + half, *m_target.dataSet->image()->img());
    // m_edited goes along so that the write is refused when the focus has moved away from the box
    // the editor was placed on.
    AnnotationEdits::writeBackBox(*l, m_edited, m_target.frame(), lower, upper);
}

void BoxMode::followFocus()
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    const auto focus = l ? l->focus() : std::nullopt;
    const auto &annotations = m_target.frameAnnotations();
    // The focus may point to another frame, past the end of the list or to another shape; only a
    // box in the shown frame gets the editor.
    if (focus && focus->first == m_target.frame() && focus->second < annotations.size()
        && std::holds_alternative<Geometry::AlignedBox>(annotations[focus->second].geometry)) {
        placeEditBox(focus->second);
        return;
    }
    // The editor goes with the focus: it never sits on a box that is not focused.
    m_edited.clear();
    m_editor.setEnabled(false);
}

// Adds the handles without enabling the editor, which placeEditBox() does once a box is focused.
void BoxMode::enter()
{
    for (const InteractiveViewAdapter &v : m_target.display.views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews))
        v.addObject(&m_editor.handles());
}

void BoxMode::leave()
{
    // Goes through all views, not just those of enter(), because the cursor and the preview were
    // added to every view.
    for (const InteractiveViewAdapter &v : m_target.display.views()) {
        v.removeObject(&m_editor.handles());
        v.removeObject(&m_cursor);
        if (m_preview)
            v.removeObject(m_preview.get());
    }
    m_editor.setEnabled(false);
    m_edited.clear();
}

}  // namespace Quarvex
