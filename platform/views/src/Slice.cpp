/*
 * Builds the geometry of slice planes and of the camera that shows them. A Slice pairs a 4x4 pose
 * with a size; its first three columns are the in-plane horizontal axis, the vertical axis and the
 * normal. The Pose functions build and blend such rotations. ViewState converts between world,
 * pixel and clip space, and SliceGeometry::fromViewState uses its unprojecting methods to lay out
 * the sampling grid.
 */
#include <Quarvex/Views/Slice.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>

namespace Quarvex {

namespace {

Eigen::Matrix4d planeMatrix(Slice::AnatomicalPlane plane)
{
    Eigen::Vector3d h, v;
    switch (plane) {
    case Slice::Sagittal:
        h = {0, 1, 0};
        v = {0, 0, -1};
        break;
    case Slice::Coronal:
        h = {1, 0, 0};
        v = {0, 0, -1};
        break;
    case Slice::Axial:
    default:
        h = {1, 0, 0};
        v = {0, 1, 0};
        break;
    }
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 0) = h;
    m.block<3, 1>(0, 1) = v;
    // Right-handed normal: sagittal gives (-1, 0, 0), coronal (0, 1, 0) and axial (0, 0, 1).
    m.block<3, 1>(0, 2) = h.cross(v);
    return m;
}

}  // namespace

Slice::Slice()
    : Slice(Axial)
{
}

Slice::Slice(AnatomicalPlane plane, double width, double height)
    : m_matrix(planeMatrix(plane))
    , m_width(width)
    , m_height(height)
{
}

Slice::Slice(const Eigen::Matrix4d &matrix, double width, double height)
    : m_matrix(matrix)
    , m_width(width)
    , m_height(height)
{
}

std::optional<Slice::AnatomicalPlane> Slice::anatomicalPlane() const
{
    for (AnatomicalPlane p : {Axial, Sagittal, Coronal}) {
        const Eigen::Matrix4d m = planeMatrix(p);
        // Only the axes are compared, so a shifted slice still matches, while a flipped, scaled or
        // tilted one gives nullopt.
        if ((m.block<3, 3>(0, 0) - m_matrix.block<3, 3>(0, 0)).cwiseAbs().maxCoeff() < 1e-9)
            return p;
    }
    return std::nullopt;
}

namespace Pose {

Eigen::Matrix3d rotationBetween(const Eigen::Vector3d &from, const Eigen::Vector3d &to)
{
    const Eigen::Vector3d a = from.normalized(), b = to.normalized();
    const double d = a.dot(b);
    // Near a half turn, s below tends to zero and the cross product no longer defines an axis.
    if (d < -1.0 + 1e-12) {
        // Opposite directions: half a turn about any axis orthogonal to both.
        Eigen::Vector3d axis = a.cross(Eigen::Vector3d::UnitX());
        // The first cross product vanishes when a lies along X; Y is then certain to be usable.
        if (axis.norm() < 1e-6)
            axis = a.cross(Eigen::Vector3d::UnitY());
        return Eigen::AngleAxisd(M_PI, axis.normalized()).toRotationMatrix();
    }
    // s is 2 cos(angle/2), which makes s/2 and a x b / s the quaternion's scalar and vector parts
    // without trigonometry. At 90 degrees d = 0, s = 1.414 and the scalar part is 0.707.
    const double s = std::sqrt(2.0 * (1.0 + d));
    const Eigen::Vector3d v = a.cross(b) / s;
    Eigen::Quaterniond q(s / 2.0, v.x(), v.y(), v.z());
    return q.normalized().toRotationMatrix();
}

// Splits both poses into column lengths, rotation and translation, blends lengths and translation
// linearly and the rotation by slerp, then reassembles them. Outside 0 < t < 1 an input is
// returned unchanged.
Eigen::Matrix4d interpolate(int convention, const Eigen::Matrix4d &a, const Eigen::Matrix4d &b,
                            double t, double)
{
    if (t <= 0.0)
        return a;
    if (t >= 1.0)
        return b;
    Eigen::Vector3d sa, sb;
    Eigen::Matrix3d ra = a.block<3, 3>(0, 0), rb = b.block<3, 3>(0, 0);
    for (int c = 0; c < 3; ++c) {
        sa[c] = ra.col(c).norm();
        sb[c] = rb.col(c).norm();
        if (sa[c] > 0)
            ra.col(c) /= sa[c];
        if (sb[c] > 0)
            rb.col(c) /= sb[c];
    }
    // Reflections (determinant −1) are carried by the sign of the last column.
    const double fa = ra.determinant() < 0 ? -1.0 : 1.0, fb = rb.determinant() < 0 ? -1.0 : 1.0;
    // A quaternion can only hold a proper rotation, so a mirrored frame is made right-handed
    // before the conversion.
    ra.col(2) *= fa;
    rb.col(2) *= fb;
    const Eigen::Quaterniond qa(ra), qb(rb);
    Eigen::Matrix3d r = qa.slerp(t, qb).toRotationMatrix();
    Eigen::Vector3d s = (1.0 - t) * sa + t * sb;
    if (convention == 1) {
        s[0] = 1.0;
        s[1] = 1.0;
    }
    // Handedness cannot be blended, so the sign switches from a's to b's at t = 0.5.
    r.col(2) *= (t < 0.5 ? fa : fb);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (int c = 0; c < 3; ++c)
        m.block<3, 1>(0, c) = r.col(c) * s[c];
    m.block<3, 1>(0, 3) = (1.0 - t) * a.block<3, 1>(0, 3) + t * b.block<3, 1>(0, 3);
    return m;
}

}  // namespace Pose

namespace GL {

ViewState::ViewState()
    : m_view(Eigen::Matrix4d::Identity())
    , m_inverse(Eigen::Matrix4d::Identity())
{
}

// Non-positive scales become 1 because project() divides by them. The matrix must be invertible.
ViewState::ViewState(const Eigen::Matrix4d &worldToCamera, double mmPerPixel,
                     const Eigen::Vector2i &viewportSize, double depthRange,
                     const Eigen::Vector2i &viewportOrigin)
    : m_view(worldToCamera)
    , m_inverse(worldToCamera.inverse())
    , m_mmPerPixel(mmPerPixel > 0 ? mmPerPixel : 1.0)
    , m_depthRange(depthRange > 0 ? depthRange : 1.0)
    , m_size(viewportSize)
    , m_origin(viewportOrigin)
{
}

// Camera origin lands at the viewport centre with depth 0.5. With 512 pixels at 0.5 mm, camera x =
// 10 gives 256 + 20 = 276.
Eigen::Vector3d ViewState::project(const Eigen::Vector3d &world) const
{
    const Eigen::Vector4d c = m_view * world.homogeneous();
    return {m_size.x() / 2.0 + c.x() / m_mmPerPixel, m_size.y() / 2.0 + c.y() / m_mmPerPixel,
            0.5 + c.z() / m_depthRange};
}

Eigen::Vector3d ViewState::unproject(double x, double y, double depth) const
{
    const Eigen::Vector4d c((x - m_size.x() / 2.0) * m_mmPerPixel,
                            (y - m_size.y() / 2.0) * m_mmPerPixel, (depth - 0.5) * m_depthRange,
                            1.0);
    return (m_inverse * c).head<3>();
}

Eigen::Vector3d ViewState::unprojectPixelIncrement(double dx, double dy) const
{
    // A pixel step is a displacement, so the translation is left out.
    return m_inverse.block<3, 3>(0, 0) * Eigen::Vector3d(dx * m_mmPerPixel, dy * m_mmPerPixel, 0);
}

Eigen::Matrix4d ViewState::projectionMatrix() const
{
    // Camera (x right, y down, z into the screen) → clip (x right, y up, z towards the viewer).
    const double w = std::max(1, m_size.x()) * m_mmPerPixel;
    const double h = std::max(1, m_size.y()) * m_mmPerPixel;
    Eigen::Matrix4d p = Eigen::Matrix4d::Identity();
    p(0, 0) = 2.0 / w;
    p(1, 1) = -2.0 / h;
    // Depths of plus or minus half the range reach clip 1 and -1, matching depths 1 and 0 from
    // project().
    p(2, 2) = 2.0 / m_depthRange;
    return p;
}

}  // namespace GL
}  // namespace Quarvex
