#pragma once

#include <Quarvex/Views/GlObjects.h>

#include <Eigen/Core>

#include <vector>

namespace Quarvex {

/// A free-hand outline: a line through world points (mm), back to the first point when closed.
/// Drawn in every view it is added to, as it was drawn there; needs two points to show.
class GlFreeform final : public GlPointsObject
{
public:
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlFreeform"; }

    const std::vector<Eigen::Vector3d> &points() const { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> points);
    bool closed() const { return m_closed; }
    void setClosed(bool closed);
    void setLineWidth(double px) { m_width = px; }
    /// The outline carries no handles or label; these exist so that callers can state so.
    void setEditable(bool editable) { m_editable = editable; }
    void setLabelVisible(bool visible) { m_labelVisible = visible; }

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_closed = false;
    double m_width = 2.0;
    bool m_editable = false;
    bool m_labelVisible = false;
};

}  // namespace Quarvex
