#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <memory>
#include <utility>
#include <vector>

namespace Quarvex {

class GlView;
class SharedImageSet;

namespace GUI {
class View;
}

namespace Seg {

/// 1 for the voxels of the set's focus frame whose centre, seen in `view`, lies inside the
/// closed outline (world points on the view's plane), 0 for the others: the outline extruded
/// along the view's direction. A single-channel 8-bit set on the frame's voxel grid and pose;
/// null without a frame or with fewer than three outline points.
std::unique_ptr<SharedImageSet> cutVolume(const SharedImageSet &set, const GlView &view,
                                          const std::vector<Eigen::Vector3d> &outline);

/// The lasso of the slice views: while enabled, a left drag in a slice view draws a free
/// outline; the release closes it and selects the image's voxels inside the outline extruded
/// along the view direction (cutVolume), then announces the selection. GUI thread only.
class FreeformSelector
{
public:
    explicit FreeformSelector(DisplayWidgetMultiAdapter display);
    ~FreeformSelector();
    FreeformSelector(const FreeformSelector &) = delete;
    FreeformSelector &operator=(const FreeformSelector &) = delete;

    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }
    /// The set whose focus frame is selected in; null to select nothing.
    void setImageToBeSelected(const SharedImageSet *set) { m_set = set; }

    /// The last selection (1 = selected), or null.
    const SharedImageSet *selectedVolume() const { return m_selected.get(); }
    void clearSelectedVolume() { m_selected.reset(); }

    /// Emitted after a lasso closed and selectedVolume() holds its selection.
    Signal<> signalSelectionFinished;

    /// Test entry: one lasso through these world points on `view`.
    void lasso(const std::vector<Eigen::Vector3d> &worldPoints, GUI::View &view);

    /// Whether the lasso takes the mouse input of the views it sits on (the default); a host that
    /// hands it the input through press, move, release and leave switches this off, and the
    /// views then only show its preview.
    void setTakesViewInput(bool takes) { m_takesViewInput = takes; }
    bool takesViewInput() const { return m_takesViewInput; }

    /// Internal: drawing and (while it takes the views' input) input of one view.
    class ViewHook;
    bool press(const Eigen::Vector3d &world, const GUI::View &view);
    bool move(const Eigen::Vector3d &world, bool leftHeld, const GUI::View &view);
    bool release(const Eigen::Vector3d &world, const GUI::View &view);
    /// The pointer left `view`; a lasso being drawn goes on.
    void leave(const GUI::View &) {}
    /// The outline being drawn in `view` (a line strip), empty elsewhere.
    std::vector<Eigen::Vector3d> outline(const GUI::View &view) const;

private:
    DisplayWidgetMultiAdapter m_display;
    std::vector<std::pair<GUI::View *, std::unique_ptr<ViewHook>>> m_hooks;
    const SharedImageSet *m_set = nullptr;
    std::unique_ptr<SharedImageSet> m_selected;
    bool m_enabled = false;
    bool m_takesViewInput = true;
    const GUI::View *m_view = nullptr;
    std::vector<Eigen::Vector3d> m_points;
};

}  // namespace Seg
}  // namespace Quarvex
