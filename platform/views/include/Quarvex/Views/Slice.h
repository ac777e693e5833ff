#pragma once

#include <Eigen/Core>

#include <optional>

namespace Quarvex {

/// A plane in world space with its on-screen orientation: a 4×4 matrix whose columns are the
/// horizontal direction (screen x, to the right), the vertical direction (screen y, downwards),
/// the normal and the centre, plus the plane's width and height in mm.
class Slice
{
public:
    enum AnatomicalPlane : int { Axial = 0, Sagittal = 1, Coronal = 2 };

    /// The axial plane through the origin, 0 × 0 mm.
    Slice();
    /// The standard plane, through the origin: axial h = x, v = y; sagittal h = y, v = −z;
    /// coronal h = x, v = −z; always n = h × v.
    explicit Slice(AnatomicalPlane plane, double width = 0.0, double height = 0.0);
    Slice(const Eigen::Matrix4d &matrix, double width, double height);

    const Eigen::Matrix4d &matrix() const { return m_matrix; }
    void setMatrix(const Eigen::Matrix4d &matrix) { m_matrix = matrix; }
    Eigen::Vector3d horizontal() const { return m_matrix.block<3, 1>(0, 0); }
    Eigen::Vector3d vertical() const { return m_matrix.block<3, 1>(0, 1); }
    Eigen::Vector3d normal() const { return m_matrix.block<3, 1>(0, 2); }
    Eigen::Vector3d center() const { return m_matrix.block<3, 1>(0, 3); }
    void setCenter(const Eigen::Vector3d &center) { m_matrix.block<3, 1>(0, 3) = center; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double width, double height)
    {
        m_width = width;
        m_height = height;
    }

    /// The standard plane whose orientation this slice has, if any (directions within 1e-9).
    std::optional<AnatomicalPlane> anatomicalPlane() const;

    bool operator==(const Slice &other) const
    {
        return m_matrix == other.m_matrix && m_width == other.m_width && m_height == other.m_height;
    }
    bool operator!=(const Slice &other) const { return !(*this == other); }

private:
    Eigen::Matrix4d m_matrix;
    double m_width = 0.0;
    double m_height = 0.0;
};

namespace Pose {

/// Interpolates between two poses at t in 0..1: rotations by quaternion slerp, per-column scale
/// and translation linearly. Convention 0 is a camera pose, convention 1 a slice matrix (its
/// first two columns stay unit length). `reserved` is not used.
Eigen::Matrix4d interpolate(int convention, const Eigen::Matrix4d &a, const Eigen::Matrix4d &b,
                            double t, double reserved = -1.0);

/// Shortest-arc rotation turning direction `from` onto `to` (both need not be unit length).
Eigen::Matrix3d rotationBetween(const Eigen::Vector3d &from, const Eigen::Vector3d &to);

}  // namespace Pose

namespace GL {

/// How a view maps world points to its pixels: an orthographic camera. Camera coordinates run x
/// to the right, y downwards and z into the screen; `mmPerPixel` scales camera x and y to
/// pixels, and depth 0..1 covers `depthRange` mm centred on the camera's z = 0 plane.
class ViewState
{
public:
    ViewState();
    ViewState(const Eigen::Matrix4d &worldToCamera, double mmPerPixel,
              const Eigen::Vector2i &viewportSize, double depthRange = 1000.0,
              const Eigen::Vector2i &viewportOrigin = Eigen::Vector2i::Zero());

    /// (x, y) pixels from the view's top-left corner and depth 0..1 (0.5 is the camera plane).
    Eigen::Vector3d project(const Eigen::Vector3d &world) const;
    Eigen::Vector3d unproject(double x, double y, double depth = 0.5) const;
    /// World displacement of one pixel to the right (x) and down (y).
    Eigen::Vector3d unprojectPixelIncrement(double dx, double dy) const;

    const Eigen::Matrix4d &viewMatrix() const { return m_view; }
    /// Column-major OpenGL projection (camera → clip) matching project().
    Eigen::Matrix4d projectionMatrix() const;
    double mmPerPixel() const { return m_mmPerPixel; }
    double depthRange() const { return m_depthRange; }
    const Eigen::Vector2i &viewportOrigin() const { return m_origin; }
    const Eigen::Vector2i &viewportSize() const { return m_size; }
    /// Camera → world.
    const Eigen::Matrix4d &inverseViewMatrix() const { return m_inverse; }

private:
    Eigen::Matrix4d m_view;
    Eigen::Matrix4d m_inverse;
    double m_mmPerPixel = 1.0;
    double m_depthRange = 1000.0;
    Eigen::Vector2i m_size = Eigen::Vector2i::Zero();
    Eigen::Vector2i m_origin = Eigen::Vector2i::Zero();
};

}  // namespace GL
}  // namespace Quarvex
