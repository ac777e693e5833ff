#pragma once

#include <Quarvex/Views/GlObjects.h>

#include <Eigen/Core>

namespace Quarvex {

/// A circle in world millimetres: centre, radius and the plane of two axis directions. Slice
/// views draw it when its plane is theirs (within the slice tolerance); 3D views always.
class GlCircle final : public GlPointsObject
{
public:
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlCircle"; }

    /// Axes need not be unit or orthogonal; the circle lies in their plane (Gram-Schmidt).
    void setCircle(const Eigen::Vector3d &center, const Eigen::Vector3d &axisU,
                   const Eigen::Vector3d &axisV, double radiusMm);
    void setRadius(double radiusMm);
    const Eigen::Vector3d &center() const { return m_center; }
    double radius() const { return m_radius; }
    /// Unit normal of the circle's plane.
    Eigen::Vector3d normal() const { return m_u.cross(m_v); }
    void setLineWidth(double px) { m_width = px; }
    /// The circle carries no handles or label; these exist so that callers can state so.
    void setEditable(bool editable) { m_editable = editable; }
    void setLabelVisible(bool visible) { m_labelVisible = visible; }

    /// The outline as a closed polyline of `segments` points.
    std::vector<Eigen::Vector3d> outline(int segments = 64) const;

private:
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_u = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_v = Eigen::Vector3d::UnitY();
    double m_radius = 1.0;
    double m_width = 1.5;
    bool m_editable = false;
    bool m_labelVisible = false;
};

}  // namespace Quarvex
