#pragma once

#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class DataSet;
class GlCircle;
class GlDeformationField;
class GlDenseDeformation;
class GlImage;
class GlView;

namespace GL {
class ImageProgram;
}

/// The interactive deformation of the active label map: a circle of the brush radius follows
/// the cursor in the slice views; a drag with the left button pulls the labels around its start
/// towards the cursor through a displacement field at half the image's resolution, computed on
/// the GPU by the library's field program and shown live (the label map's focused frame carries
/// the field while the tool is active); releasing writes the deformed labels into that frame
/// once, as one undo level "Deformation", and resets the field. Only the box a drag reached is
/// computed, read back and written. GUI thread, with OpenGL work in the shared offscreen context.
class DeformationLogic : public SignalReceiver
{
public:
    /// Called after a change of the label map with the undo level's name and frames.
    using UndoRecorder = std::function<void(const std::string &, std::vector<std::size_t>)>;

    DeformationLogic();
    ~DeformationLogic() override;
    DeformationLogic(const DeformationLogic &) = delete;
    DeformationLogic &operator=(const DeformationLogic &) = delete;

    void setUndoRecorder(UndoRecorder recorder) { m_recordUndo = std::move(recorder); }
    /// Repaints the views (the display adapter's update).
    void setRepaint(std::function<void()> repaint) { m_repaint = std::move(repaint); }
    /// Radius (mm) of the circle and of the pull.
    void setRadius(double radiusMm);
    double radius() const { return m_radius; }

    /// Drops the field and the programs (they are made anew for the next dataset) and clears
    /// the resources flag. The dataset must outlive the logic or be replaced first.
    void setDataSet(DataSet *dataSet);
    /// Creates the field and the programs once per dataset; false, with the warning "Could not
    /// allocate dense deformation" and resourcesUnavailable() set, when the field cannot be
    /// created or uploaded (for instance without OpenGL).
    bool initDeformation();
    bool resourcesUnavailable() const { return m_resourcesUnavailable; }

    /// The tool is chosen: the field is attached to the focused frame of the active label map.
    void activate();
    /// The tool is left: a drag is discarded, the circle is moved out of sight, the field is
    /// detached from every frame.
    void deactivate();
    /// Puts the circle into every 2D and slice view and lets the mouse drag there (a drag in
    /// progress is ended without applying it), or takes it out (a drag in progress is
    /// discarded).
    void addToViews(const DisplayWidgetMultiAdapter &adapter);
    void removeFromViews(const DisplayWidgetMultiAdapter &adapter);
    /// The tool's mouse input: while in the views, a press, move or release in a slice view
    /// goes to handleDrag with the left button's state. True when used.
    bool input(const ToolInput &in);

    /// The drag handler of the slice views: moves the circle into the view's plane at the
    /// cursor; with the button held starts or continues a drag (true), on release applies it.
    bool handleDrag(bool held, const Eigen::Vector3d &world, const GlView &view);
    /// The field of a drag from `from` to `to` (world mm), shown live.
    void deform(const Eigen::Vector3d &from, const Eigen::Vector3d &to);
    /// Writes the deformed labels into the focused frame, records the undo level and resets the
    /// field. False when there is nothing to write to.
    bool applyDeformation();
    /// Zeroes the field.
    void resetDisplacementField();
    bool isDragging() const { return m_dragging; }

    GlCircle &circle() const { return *m_circle; }
    /// The field, once created.
    const GlDenseDeformation *deformation() const { return m_deformation.get(); }
    /// The frame of the label map that carries the field.
    int attachedFrame() const { return m_previousFrame; }

private:
    struct Gpu;
    void attachTo(int frame);
    void detach();
    void followFocus();
    bool makeCurrent() const;

    DataSet *m_dataSet = nullptr;
    std::unique_ptr<GlCircle> m_object;  ///< the circle
    GlCircle *m_circle;                  ///< m_object
    bool m_inViews = false;
    std::shared_ptr<GlDenseDeformation> m_deformation;
    std::unique_ptr<Gpu> m_gpu;
    UndoRecorder m_recordUndo;
    std::function<void()> m_repaint;
    double m_radius = 10.0;
    int m_downsample = 2;
    int m_previousFrame = -1;
    bool m_active = false;
    bool m_resourcesUnavailable = false;
    bool m_dragging = false;
    Eigen::Vector3d m_dragStart = Eigen::Vector3d::Zero();
    /// Field voxels the current drag reached (inclusive); empty before the first move.
    Eigen::Vector3i m_reachLow = Eigen::Vector3i::Constant(1);
    Eigen::Vector3i m_reachHigh = Eigen::Vector3i::Zero();
    SignalReceiver m_focusReceiver;
};

}  // namespace Quarvex
