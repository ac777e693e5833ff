#pragma once

#include <Quarvex/Views/InputEvent.h>

#include <Eigen/Core>

namespace Quarvex::GUI {

class SliceView;
class VolumeView;

/// Navigation of a slice view: pan (middle), window/level (left), zoom (right; at the cursor in
/// 2D views), move through slices (Shift+left drag, the wheel, Up/Down and Page keys), Ctrl+wheel
/// zoom at the cursor, and a context menu with "Reset".
class SliceViewDefaultEventHandler : public EventHandler, public InputEventMapperBase
{
public:
    explicit SliceViewDefaultEventHandler(SliceView &view);
    SliceView &view() const { return m_view; }
    /// Moves the slice by `steps` voxels of the shown data along its normal.
    void moveSlices(double steps);

protected:
    EventResult handleMouseEvent(const InputEvent &event) override;
    EventResult handleKeyEvent(const InputEvent &event) override;
    EventResult handleContextMenuEvent(const InputEvent &event) override;

private:
    void zoomAt(const Eigen::Vector2d &pos, double factor);
    double sliceStep() const;

    SliceView &m_view;
    int m_action = -1;
    int m_button = 0;
    Eigen::Vector2d m_press = Eigen::Vector2d::Zero();
    Eigen::Vector2d m_last = Eigen::Vector2d::Zero();
    Eigen::Vector3d m_startCenter = Eigen::Vector3d::Zero();
    double m_startZoom = 1.0;
    double m_startWindow = 0.0;
    double m_startLevel = 0.0;
    double m_sliceRemainder = 0.0;
};

/// Camera navigation of the 3D view: rotate about the rotation centre (left), pan (middle), zoom
/// (right, wheel), roll (Shift+left), and a context menu with "Reset".
class VolumeViewDefaultEventHandler : public EventHandler, public InputEventMapperBase
{
public:
    explicit VolumeViewDefaultEventHandler(VolumeView &view);
    VolumeView &view() const { return m_view; }

    /// Navigation applied on top of the base pose: pan in mm along the camera's x and y, and
    /// rotation angles (radians) about the camera's y (yaw), x (pitch) and viewing axis (roll).
    const Eigen::Vector2d &pan() const { return m_pan; }
    void setPan(const Eigen::Vector2d &pan);
    const Eigen::Vector3d &rotation() const { return m_rotation; }
    void setRotation(const Eigen::Vector3d &rotation);
    const Eigen::Vector3d &rotationCenter() const { return m_center; }
    void setRotationCenter(const Eigen::Vector3d &center) { m_center = center; }
    /// Takes the view's current pose as the base and clears pan and rotation.
    void rebase();

protected:
    EventResult handleMouseEvent(const InputEvent &event) override;
    EventResult handleKeyEvent(const InputEvent &event) override;
    EventResult handleContextMenuEvent(const InputEvent &event) override;

private:
    void apply();
    void syncBase();

    VolumeView &m_view;
    Eigen::Matrix4d m_base;
    Eigen::Matrix4d m_written;
    Eigen::Vector2d m_pan = Eigen::Vector2d::Zero();
    Eigen::Vector3d m_rotation = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    int m_action = -1;
    Eigen::Vector2d m_last = Eigen::Vector2d::Zero();
};

}  // namespace Quarvex::GUI
