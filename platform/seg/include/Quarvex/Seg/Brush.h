#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <QColor>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class GlView;

namespace GUI {
class View;
}

namespace Seg {

class LabelPainter;

/// The painting brush of the slice views: while enabled it sits on every slice view of the
/// display (the 2D view and the MPR views) as an interactive object. A left press starts a
/// stroke and stamps at the cursor, every move with the button held paints the segment from the
/// previous position (so that fast strokes leave no gaps when the painter samples on the path),
/// and the release ends the stroke. Hovering shows where the next stamp lands: a circle of the
/// radius and, optionally, the outline of what an adaptive stamp would take.
///
/// Paints with a shared LabelPainter, which decides label, radius, adaptiveness and preserved
/// labels. GUI thread only.
class Brush
{
public:
    Brush(LabelPainter &painter, DisplayWidgetMultiAdapter display);
    ~Brush();
    Brush(const Brush &) = delete;
    Brush &operator=(const Brush &) = delete;

    /// Installs the brush on the display's slice views (also views added since last time).
    void enable();
    /// Removes it from every view; a stroke in progress ends.
    void disable();
    bool isEnabled() const { return m_enabled; }
    bool isPainting() const { return m_painting; }

    void setShowIsolinePreview(bool show);
    void setShowCirclePreview(bool show);
    bool showIsolinePreview() const { return m_showIsoline; }
    bool showCirclePreview() const { return m_showCircle; }
    void setPreviewColor(double r, double g, double b, double a);
    QColor previewColor() const { return m_color; }
    /// While painting, the other slice views follow the brush.
    void setLinkViews(bool link) { m_linkViews = link; }
    bool linkViews() const { return m_linkViews; }
    /// Paints a disc in the view's plane instead of a sphere.
    void setPaintIn2D(bool in2D) { m_paintIn2D = in2D; }
    bool paintIn2D() const { return m_paintIn2D; }
    /// Recomputes the preview outline at the last hover position (after a change of the
    /// painter's settings).
    void updateIsolinePreview();

    LabelPainter &painter() const { return m_painter; }

    /// Test entry: one stroke through these world points on `view`, as press, moves and release.
    void stroke(const std::vector<Eigen::Vector3d> &worldPoints, GUI::View &view);

    /// Emitted when a stroke starts (before its first stamp).
    Signal<> signalStrokeStarted;
    /// Emitted after a stamp changed the label map: true when it wrote a label other than 0.
    Signal<bool> signalLabelMapChanged;
    /// Emitted when a stroke ends.
    Signal<> signalStrokeFinished;

    /// Whether the brush takes the mouse input of the views it sits on (the default); a host that
    /// hands it the input through press, move, release and leave switches this off, and the
    /// views then only show its preview.
    void setTakesViewInput(bool takes) { m_takesViewInput = takes; }
    bool takesViewInput() const { return m_takesViewInput; }

    /// Internal: drawing and (while it takes the views' input) input of one view.
    class ViewHook;
    bool press(const Eigen::Vector3d &world, const GUI::View &view);
    bool move(const Eigen::Vector3d &world, bool leftHeld, const GUI::View &view);
    bool release(const Eigen::Vector3d &world, const GUI::View &view);
    /// The pointer left `view`: its preview goes, unless a stroke goes on there.
    void leave(const GUI::View &view);
    /// The preview lines to draw in `view` (world points, pairs), empty when none.
    std::vector<Eigen::Vector3d> previewLines(const GUI::View &view) const;

private:
    std::optional<Eigen::Vector3d> planeNormal(const GUI::View &view) const;
    void paintTo(const Eigen::Vector3d &world, const GUI::View &view, bool first);
    void hover(const Eigen::Vector3d &world, const GUI::View &view);
    void endStroke();
    Eigen::Vector3d followPoint(const Eigen::Vector3d &world) const;

    LabelPainter &m_painter;
    DisplayWidgetMultiAdapter m_display;
    std::vector<std::pair<GUI::View *, std::unique_ptr<ViewHook>>> m_hooks;
    bool m_enabled = false;
    bool m_takesViewInput = true;
    bool m_painting = false;
    bool m_showIsoline = true;
    bool m_showCircle = true;
    bool m_linkViews = false;
    bool m_paintIn2D = false;
    QColor m_color = QColor(255, 255, 255);
    Eigen::Vector3d m_last = Eigen::Vector3d::Zero();
    const GUI::View *m_strokeView = nullptr;
    const GUI::View *m_hoverView = nullptr;
    Eigen::Vector3d m_hover = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector3d> m_outline;  // isoline preview, pairs of world points
};

}  // namespace Seg
}  // namespace Quarvex
