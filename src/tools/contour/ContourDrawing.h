#pragma once

#include "tools/contour/ContourUndos.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Seg/Contour.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quarvex {

class ContourKinds;
class ContourStore;
class ContourTable;
class GlIsolineRenderer;
class GlLine;
class SharedImageSet;
struct ToolContext;

namespace Contouring {
class InstanceImage;
}

namespace GUI {
class View;
}

/// The contour tool's drawing session: the contour being drawn or edited (the store's picked
/// one), its shape and manipulator in the views of the image, its preview (the pixels it would
/// write, drawn as outlines in place of the label map), its undo steps, and how it ends:
/// accepted into the label map or discarded. On volumes it also shows the stored contours of
/// the shown frame as shapes. GUI thread only.
class ContourDrawing : public SignalReceiver
{
public:
    /// The tool's stored options a contour is drawn with (not owned).
    struct Options
    {
        const ContourKinds &kinds;
        Parameter<bool> &refine;
        Parameter<int> &refineSize;
        Parameter<int> &radius;
        Parameter<int> &adaptiveness;
    };

    /// Everything given must outlive the session; `listener` hears the manipulator of each
    /// contour drawn.
    ContourDrawing(const ToolContext &context, ContourStore &store, ContourTable &table,
                   Contouring::InstanceImage &instanceImage, Options options,
                   ManipulatorListener &listener);
    ~ContourDrawing() override;
    ContourDrawing(const ContourDrawing &) = delete;
    ContourDrawing &operator=(const ContourDrawing &) = delete;

    bool drawing() const { return m_drawing; }
    /// The contour being drawn is complete and previewed.
    bool contourClosed() const { return m_contourClosed; }
    /// The frame of the contour being drawn.
    int frame() const { return m_frame; }
    void setFrame(int frame) { m_frame = frame; }
    /// The shape being drawn and its manipulator, or null; the manipulator still places points.
    GlLine *activeAnnotation() const { return m_activeAnnotation.get(); }
    Manipulator *manipulator() const { return m_manipulator.get(); }
    bool placing() const;
    /// The preview of the contour being drawn, or null.
    SharedImageSet *previewImage() const { return m_previewImage.get(); }

    /// Fills a contour from the options and the active label (its name when it has none);
    /// false without an active label.
    bool updateContour(Seg::Contour &contour) const;
    /// Draws the picked contour: a fresh shape of the chosen kind through `points` (none: its
    /// points are placed from scratch), its manipulator and preview in the views.
    void start(const std::vector<Eigen::Vector3d> &points);
    /// Ends drawing: an accepted contour is written into the label map (2D), a discarded one
    /// loses its undo steps; a contour of fewer than three points is removed.
    void finish(bool accept);
    /// Accepts the contour being drawn and lets it go.
    void accept();
    /// Discards the contour being drawn and removes it from the store.
    void discard();
    /// Removes the picked contour from the store.
    void removeContour();
    /// Undo and redo of the contour being drawn; false when there was nothing to step to.
    bool undo();
    bool redo();

    /// The preview follows the drawn points; shown again after a change of what it shows.
    void updatePreview();
    void refreshPreview();
    /// The preview and the shape take the active label's colour.
    void updatePreviewColor();
    /// Volumes: the shapes of the stored contours of the shown frame while the tool is active.
    void refreshVolumeShapes();
    /// Forgets the volume shapes (another dataset).
    void clearVolumeShapes() { m_volumeShapes.clear(); }
    /// The mouse of the views where the contour is drawn, for its manipulator; true when used.
    bool input(const ToolInput &in);
    /// The tool was left: no shapes, no manipulator.
    void end();

    /// Drawing started or ended, or its contour became complete.
    Signal<> signalStateChanged;

private:
    void parametersChanged();
    void installDrawing(bool install);
    void makePreview(double thickness);
    void showPreview();
    void hidePreview();
    void applyUndo(const ContourUndos::Undo &entry, double thickness);
    void repaint() const;

    const ToolContext &m_context;
    ContourStore &m_store;
    ContourTable &m_table;
    Contouring::InstanceImage &m_instanceImage;
    Options m_options;
    ManipulatorListener &m_listener;

    bool m_drawing = false;
    bool m_contourClosed = false;
    int m_frame = 0;
    std::shared_ptr<GlLine> m_activeAnnotation;
    std::unique_ptr<Manipulator> m_manipulator;
    std::unique_ptr<InteractiveObject> m_drawingInteractive;
    /// The views where the drawing takes the mouse.
    std::vector<GUI::View *> m_drawingViews;
    std::unique_ptr<SharedImageSet> m_previewImage;
    std::unique_ptr<GlIsolineRenderer> m_previewRenderer;
    bool m_previewShown = false;
    /// Volumes: the shapes of the stored contours of the focus frame.
    std::vector<std::shared_ptr<GlLine>> m_volumeShapes;
};

}  // namespace Quarvex
