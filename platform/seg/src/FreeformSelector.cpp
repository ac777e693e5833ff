/*
 * Lets the user draw a freehand outline in a view and cuts the volume along the viewing direction
 * into a label set. A press starts the outline and ties it to that view, moves extend it, and the
 * release makes the cut and signals the result. The hooks installed by enable() draw the outline
 * while it grows. lasso() runs the same sequence from a finished list of points.
 */
#include "ToolViewHook.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/FreeformSelector.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <QColor>

#include <algorithm>

namespace Quarvex::Seg {

std::unique_ptr<SharedImageSet> cutVolume(const SharedImageSet &set, const GlView &view,
                                          const std::vector<Eigen::Vector3d> &outline)
{
    const SharedImage *frame = set.get();
    if (!frame || outline.size() < 3)
        return nullptr;
    // One view state serves the outline and the voxels, so both are in the same projected
    // coordinates. Depth is dropped, so a voxel is selected wherever it lies along the line of
    // sight, not just on the slice in view.
    const GL::ViewState state = view.viewState();
    std::vector<Eigen::Vector2d> polygon;
    polygon.reserve(outline.size());
    for (const Eigen::Vector3d &p : outline)
        polygon.push_back(state.project(p).head<2>());
    const ImageDescriptor &fd = frame->descriptor();
    ImageDescriptor d(PixelType::UInt8, fd.width, fd.height, fd.slices, 1);
    d.setSpacing(fd.spacing, fd.isMetric);
    auto mask = TypedImage<uint8_t>::zeros(d);
    uint8_t *out = mask->pointer();

    // Voxel centres projected into the view: the projection is affine, so step along rows.
    const Eigen::Vector3d origin = state.project(frame->pixelToWorld(Eigen::Vector3d::Zero()));
    const Eigen::Vector3d dx
        = state.project(frame->pixelToWorld(Eigen::Vector3d::UnitX())) - origin;
    const Eigen::Vector3d dy
        = state.project(frame->pixelToWorld(Eigen::Vector3d::UnitY())) - origin;
    const Eigen::Vector3d dz
        = state.project(frame->pixelToWorld(Eigen::Vector3d::UnitZ())) - origin;
    const std::size_t n = polygon.size();
#pragma omp parallel for schedule(static) if (fd.slices > 16)
    for (int z = 0; z < fd.slices; ++z)
        for (int y = 0; y < fd.height; ++y) {
            // Each row computes its own start, so rounding from the repeated += dx does not build
            // up beyond one row. It also makes the slices independent: each writes its own part of
            // the mask, as the parallel loop requires.
            Eigen::Vector3d p = origin + double(y) * dy + double(z) * dz;
            for (int x = 0; x < fd.width; ++x, p += dx) {
                // Even-odd rule.
                bool inside = false;
                for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                    const Eigen::Vector2d &a = polygon[i], &b = polygon[j];
                    // An edge counts when its ends lie on different sides of the voxel's height
                    // and it crosses to the right of the voxel. The first test also rules out a
                    // zero divisor. For a square from 0 to 4 and the point (1, 2), just the edge
                    // at x = 4 counts, so the point is inside.
                    if ((a.y() > p.y()) != (b.y() > p.y())
                        && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                        inside = !inside;
                }
                out[std::size_t(x) + std::size_t(fd.width) * (y + std::size_t(fd.height) * z)]
                    = inside;
            }
        }
    // The mask takes over the frame's matrix, so it lies over the volume in world space.
    auto result = std::make_unique<SharedImageSet>(
        std::make_shared<SharedImage>(std::move(mask), frame->matrix()));
    result->setModality(Modality::Label);
    return result;
}

class FreeformSelector::ViewHook final : public ToolViewHook<FreeformSelector>
{
public:
    using ToolViewHook::ToolViewHook;

    void draw(const GlView &) override
    {
        // outline() is empty for views other than the one being drawn in, so the line shows up in
        // that view alone. It is drawn open, although the cut joins its last point to the first.
        std::vector<Eigen::Vector3d> line = m_tool.outline(m_view);
        if (line.size() >= 2)
            GL::Backend::drawLines(std::move(line), QColor(255, 220, 60), 1.5f,
                                   GL::PrimitiveKind::LineStrip, GL::Space::World, typeName());
    }
    std::string typeName() const override { return "FreeformSelection"; }
};

FreeformSelector::FreeformSelector(DisplayWidgetMultiAdapter display)
    : m_display(display)
{
}

FreeformSelector::~FreeformSelector()
{
    // The hooks hold a reference to this tool and must be gone before it is.
    disable();
}

void FreeformSelector::enable()
{
    m_enabled = true;
    hookSliceViews(*this, m_display, m_hooks);
}

void FreeformSelector::disable()
{
    // An outline in progress is thrown away without a cut, while the last finished selection is
    // kept.
    m_enabled = false;
    m_hooks.clear();
    m_points.clear();
    m_view = nullptr;
}

bool FreeformSelector::press(const Eigen::Vector3d &world, const GUI::View &view)
{
    if (!m_enabled || !m_set)
        return false;
    m_view = &view;
    // Replaces whatever an unfinished drag has left.
    m_points = {world};
    return true;
}

bool FreeformSelector::move(const Eigen::Vector3d &world, bool leftHeld, const GUI::View &view)
{
    // Before a press m_view is null, so the view test also refuses moves that do not belong to a
    // drag.
    if (!m_enabled || !leftHeld || m_view != &view)
        return false;
    m_points.push_back(world);
    m_display.update();
    return true;
}

bool FreeformSelector::release(const Eigen::Vector3d &world, const GUI::View &view)
{
    if (!m_enabled || m_view != &view)
        return false;
    m_points.push_back(world);
    std::unique_ptr<SharedImageSet> selected;
    // A click without movement has two points here, for which cutVolume() returns null, so no
    // selection is signalled.
    if (view.glView().kind() == GlView::SliceKind && m_set)
        selected = cutVolume(*m_set, view.glView(), m_points);
    // The drag is ended before the signal goes out, so a listener finds the tool ready for the
    // next outline and the new selection already in place.
    m_points.clear();
    m_view = nullptr;
    m_display.update();
    if (selected) {
        m_selected = std::move(selected);
        signalSelectionFinished();
    }
    return true;
}

std::vector<Eigen::Vector3d> FreeformSelector::outline(const GUI::View &view) const
{
    return &view == m_view ? m_points : std::vector<Eigen::Vector3d>{};
}

void FreeformSelector::lasso(const std::vector<Eigen::Vector3d> &worldPoints, GUI::View &view)
{
    if (worldPoints.empty())
        return;
    press(worldPoints.front(), view);
    // The first and last points go to press() and release(). Writing i + 1 < size avoids an
    // unsigned wrap for short lists. At least three points are needed for a selection.
    for (std::size_t i = 1; i + 1 < worldPoints.size(); ++i)
        move(worldPoints[i], true, view);
    release(worldPoints.back(), view);
}

}  // namespace Quarvex::Seg
