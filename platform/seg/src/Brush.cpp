/*
 * Turns pointer input in the slice views into label strokes and previews what the brush would
 * take. press() opens a stroke with a single stamp, move() extends it by segments from m_last, and
 * release() closes it; the writing itself is left to the LabelPainter, called from paintTo().
 * Outside a stroke, hover() only moves the preview. m_hoverView and m_hover link the two halves:
 * they must be set before updateIsolinePreview(), which caches the outline that previewLines()
 * later hands to the view hook for drawing.
 */
#include "ToolViewHook.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/View.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::Seg {

/// The brush's presence in one view: its input, and the preview it draws.
class Brush::ViewHook final : public ToolViewHook<Brush>
{
public:
    using ToolViewHook::ToolViewHook;

    void draw(const GlView &) override
    {
        std::vector<Eigen::Vector3d> lines = m_tool.previewLines(m_view);
        if (!lines.empty())
            GL::Backend::drawLines(std::move(lines), m_tool.previewColor(), 1.5f,
                                   GL::PrimitiveKind::Lines, GL::Space::World, typeName());
    }
    std::string typeName() const override { return "BrushPreview"; }
};

Brush::Brush(LabelPainter &painter, DisplayWidgetMultiAdapter display)
    : m_painter(painter)
    , m_display(display)
{
}

Brush::~Brush()
{
    disable();
}

void Brush::enable()
{
    m_enabled = true;
    hookSliceViews(*this, m_display, m_hooks);
}

void Brush::disable()
{
    // An open stroke is ended first, so listeners that saw signalStrokeStarted also get
    // signalStrokeFinished, even when the brush is destroyed mid-stroke.
    if (m_painting)
        endStroke();
    m_enabled = false;
    m_hooks.clear();
    m_hoverView = nullptr;
    m_outline.clear();
}

void Brush::setShowIsolinePreview(bool show)
{
    m_showIsoline = show;
    updateIsolinePreview();
}

void Brush::setShowCirclePreview(bool show)
{
    m_showCircle = show;
}

void Brush::setPreviewColor(double r, double g, double b, double a)
{
    m_color = QColor::fromRgbF(std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0),
                               std::clamp(b, 0.0, 1.0), std::clamp(a, 0.0, 1.0));
}

// Chooses the stamp's shape: a normal makes it a disc in the slice plane, no normal a sphere. A
// view that is not a SliceView has no plane to give, so it gets the sphere even with m_paintIn2D.
std::optional<Eigen::Vector3d> Brush::planeNormal(const GUI::View &view) const
{
    // A 2D view of a 2D image paints in the image plane either way.
    if (!m_paintIn2D && view.kind() != GUI::View::View2D)
        return std::nullopt;
    if (const auto *slice = dynamic_cast<const GUI::SliceView *>(&view))
        return slice->glSliceView().slice().slice().normal();
    return std::nullopt;
}

bool Brush::press(const Eigen::Vector3d &world, const GUI::View &view)
{
    if (!m_enabled || !m_painter.labelMap())
        return false;
    // A press while a stroke is still open, for example after a missed release, closes the old one
    // first, which keeps started and finished signals paired.
    if (m_painting)
        endStroke();
    m_painting = true;
    m_strokeView = &view;
    signalStrokeStarted();
    // The first step stamps this point alone: m_last still belongs to the previous stroke, and a
    // segment from it would join the two.
    paintTo(world, view, true);
    return true;
}

bool Brush::move(const Eigen::Vector3d &world, bool leftHeld, const GUI::View &view)
{
    if (!m_enabled)
        return false;
    // A stroke belongs to the view it began in. A move elsewhere, or without the button, only
    // hovers and leaves m_last alone.
    if (m_painting && leftHeld && &view == m_strokeView) {
        paintTo(world, view, false);
        return true;
    }
    hover(world, view);
    return false;
}

bool Brush::release(const Eigen::Vector3d &world, const GUI::View &view)
{
    if (!m_painting)
        return false;
    // Paints the last leg only if the pointer moved since the last step; a release on the spot
    // adds no stamp.
    if (&view == m_strokeView && (world - m_last).norm() > 0.0)
        paintTo(world, view, false);
    endStroke();
    return true;
}

void Brush::leave(const GUI::View &view)
{
    // A late leave from a view that is no longer hovered must not clear the preview another view
    // has taken over. A running stroke also keeps its preview when the pointer leaves its view.
    if (&view != m_hoverView || (m_painting && &view == m_strokeView))
        return;
    m_hoverView = nullptr;
    m_outline.clear();
    m_display.update();
}

void Brush::endStroke()
{
    // The state is reset before the signal, so a listener that calls disable() finds no open
    // stroke and does not end it twice.
    m_painting = false;
    m_strokeView = nullptr;
    signalStrokeFinished();
}

void Brush::paintTo(const Eigen::Vector3d &world, const GUI::View &view, bool first)
{
    const std::optional<Eigen::Vector3d> normal = planeNormal(view);
    const std::size_t changed
        = first ? m_painter.paintAt(world, normal) : m_painter.paintSegment(m_last, world, normal);
    // Updated only after painting, because paintSegment() starts at the previous point.
    m_last = world;
    m_hoverView = &view;
    m_hover = world;
    if (m_linkViews)
        centerSliceViewsAt(m_display, followPoint(world), &view);
    // Steps that change no voxel emit nothing; the argument is false when label 0 was written.
    if (changed > 0)
        signalLabelMapChanged(m_painter.label() != 0);
    if (m_showIsoline)
        updateIsolinePreview();
    m_display.update();
}

// The views follow the stroke as far as the label map reaches: a stroke that leaves the image
// keeps them on its border voxels instead of moving them past the last slice, where they would
// show nothing.
Eigen::Vector3d Brush::followPoint(const Eigen::Vector3d &world) const
{
    const SharedImage *frame = m_painter.labelMap() ? m_painter.labelMap()->get() : nullptr;
    if (!frame)
        return world;
    const ImageDescriptor &d = frame->descriptor();
    const Eigen::Vector3d last(d.width - 1, d.height - 1, d.slices - 1);
    const Eigen::Vector3d pixel = frame->worldToPixel(world);
    // Clamps each pixel coordinate separately: with a width of 100, x = 120 becomes 99 while y and
    // z stay. A point already inside is returned as given, without a round trip through the
    // matrices.
    const Eigen::Vector3d inside = pixel.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin(last);
    return inside == pixel ? world : frame->pixelToWorld(inside);
}

void Brush::hover(const Eigen::Vector3d &world, const GUI::View &view)
{
    m_hoverView = &view;
    m_hover = world;
    if (m_showIsoline)
        updateIsolinePreview();
    if (m_showIsoline || m_showCircle)
        m_display.update();
}

void Brush::updateIsolinePreview()
{
    // Cleared before the checks, so an early return leaves no stale outline. A null m_hoverView
    // ends there too, since dynamic_cast of a null pointer gives null.
    m_outline.clear();
    const auto *slice = dynamic_cast<const GUI::SliceView *>(m_hoverView);
    const SharedImage *frame = m_painter.labelMap() ? m_painter.labelMap()->get() : nullptr;
    if (!m_showIsoline || !slice || !frame)
        return;
    const Slice &plane = slice->glSliceView().slice().slice();
    const Eigen::Vector3d h = plane.horizontal().normalized();
    const Eigen::Vector3d v = plane.vertical().normalized();
    const LabelPainter::Stamp stamp = m_painter.computeStamp(m_hover, planeNormal(*slice));
    if (stamp.box.empty())
        return;
    // Sample the stamp on a grid in the view plane, one sample per smallest voxel size.
    const double step = std::max(1e-3, frame->descriptor().spacing.minCoeff());
    // Two extra samples on each side keep a border of zeros around the stamp, so its contour can
    // close. Radius 5 mm and smallest spacing 0.5 mm give half = 12 and n = 25, reaching 6 mm from
    // the centre.
    const int half = int(std::ceil(m_painter.radiusMM() / step)) + 2;
    const int n = 2 * half + 1;
    std::vector<int32_t> values(std::size_t(n) * std::size_t(n), 0);
    const Eigen::Vector3d corner = m_hover - double(half) * step * (h + v);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector3d p = corner + double(i) * step * h + double(j) * step * v;
            const Eigen::Vector3d q = frame->worldToPixel(p);
            const Eigen::Vector3i voxel(int(std::lround(q.x())), int(std::lround(q.y())),
                                        int(std::lround(q.z())));
            values[std::size_t(i) + std::size_t(n) * std::size_t(j)] = stamp.contains(voxel);
        }
    for (const GUI::Segment2d &s : GUI::marchingSquares(values, n, n, 1)) {
        // Subtracting one half maps contour coordinates, where sample i is centred at i + 0.5,
        // back to the sample positions used above.
        for (const Eigen::Vector2d &e : {s.first, s.second})
            m_outline.push_back(corner + (e.x() - 0.5) * step * h + (e.y() - 0.5) * step * v);
    }
}

std::vector<Eigen::Vector3d> Brush::previewLines(const GUI::View &view) const
{
    std::vector<Eigen::Vector3d> lines;
    if (!m_enabled || &view != m_hoverView)
        return lines;
    if (m_showIsoline)
        lines = m_outline;
    const auto *slice = dynamic_cast<const GUI::SliceView *>(&view);
    if (m_showCircle && slice) {
        const Slice &plane = slice->glSliceView().slice().slice();
        const Eigen::Vector3d h = plane.horizontal().normalized();
        const Eigen::Vector3d v = plane.vertical().normalized();
        const double r = m_painter.radiusMM();
        constexpr int segments = 48;
        // Each step adds both ends of a 7.5 degree chord, because draw() takes the points in pairs
        // as separate lines.
        for (int k = 0; k < segments; ++k) {
            const double a0 = 2.0 * M_PI * k / segments, a1 = 2.0 * M_PI * (k + 1) / segments;
            lines.push_back(m_hover + r * (std::cos(a0) * h + std::sin(a0) * v));
            lines.push_back(m_hover + r * (std::cos(a1) * h + std::sin(a1) * v));
        }
    }
    return lines;
}

void Brush::stroke(const std::vector<Eigen::Vector3d> &worldPoints, GUI::View &view)
{
    if (worldPoints.empty())
        return;
    press(worldPoints.front(), view);
    for (std::size_t i = 1; i < worldPoints.size(); ++i)
        move(worldPoints[i], true, view);
    // The last move() already painted this point, so release() only ends the stroke.
    release(worldPoints.back(), view);
}

}  // namespace Quarvex::Seg
