#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/GlView.h>

#include <QColor>

#include <Eigen/Core>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

/// Base of objects made of world points: slice views draw the parts within `sliceTolerance`
/// mm of their plane (all of it when always visible), 3D views everything.
class GlPointsObject : public GlObject
{
public:
    const QColor &color() const { return m_color; }
    void setColor(const QColor &color);
    double sliceTolerance() const { return m_tolerance; }
    void setSliceTolerance(double mm) { m_tolerance = mm; }

protected:
    /// Whether the world point lies on the view's slice (always true in 3D views).
    bool onSlice(const GlView &view, const Eigen::Vector3d &world) const;

private:
    QColor m_color = QColor(255, 255, 0);
    double m_tolerance = 0.5;
};

class GlPoint : public GlPointsObject
{
public:
    explicit GlPoint(const Eigen::Vector3d &position = Eigen::Vector3d::Zero(), double sizePx = 8.0)
        : m_position(position)
        , m_size(sizePx)
    {
    }
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlPoint"; }
    const Eigen::Vector3d &position() const { return m_position; }
    void setPosition(const Eigen::Vector3d &p);

private:
    Eigen::Vector3d m_position;
    double m_size;
};

class GlPointCloud : public GlPointsObject
{
public:
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlPointCloud"; }
    void setPoints(std::vector<Eigen::Vector3d> points);
    const std::vector<Eigen::Vector3d> &points() const { return m_points; }
    void setPointSize(double px) { m_size = px; }

private:
    std::vector<Eigen::Vector3d> m_points;
    double m_size = 4.0;
};

/// A polyline through world points (closed when asked). As a measurement it carries its length
/// as label text, shown beside its last point when asked; a selected line shows its points. While
/// a line is being placed, a rubber band runs from its last point to the mouse and counts towards
/// the length.
class GlLine : public GlPointsObject
{
public:
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlLine"; }
    void setPoints(std::vector<Eigen::Vector3d> points);
    const std::vector<Eigen::Vector3d> &points() const { return m_points; }
    void setLineWidth(double px) { m_width = px; }
    void setClosed(bool closed) { m_closed = closed; }

    /// The length through the points (and the rubber band) as "12.34 mm"; empty below two
    /// points.
    std::string labelText() const;
    bool labelVisible() const { return m_labelVisible; }
    void setLabelVisible(bool visible);
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    const std::optional<Eigen::Vector3d> &rubberBand() const { return m_rubberBand; }
    void setRubberBand(std::optional<Eigen::Vector3d> end);
    bool closed() const { return m_closed; }
    /// The colour of the points shown while selected or placed; the line's colour when unset.
    void setPointColor(std::optional<QColor> color) { m_pointColor = std::move(color); }
    void setPointSize(double px) { m_pointSize = px; }

protected:
    /// The curve drawn through the points (the points themselves for a polyline).
    virtual std::vector<Eigen::Vector3d> curve() const { return m_points; }
    /// Whether the drawn curve joins its end to its start.
    virtual bool curveClosed() const { return m_closed; }
    /// The thin line drawn while placing, from the last point to the rubber band's end.
    virtual std::vector<Eigen::Vector3d> rubberBandLine() const;

private:
    std::vector<Eigen::Vector3d> m_points;
    std::optional<Eigen::Vector3d> m_rubberBand;
    std::optional<QColor> m_pointColor;
    double m_pointSize = 7.0;
    double m_width = 2.0;
    bool m_closed = false;
    bool m_labelVisible = false;
    bool m_selected = false;
};

/// An oriented box: its twelve edges in 3D views, its cut with the plane in slice views.
class GlBox : public GlPointsObject
{
public:
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlBox"; }
    void setCenter(const Eigen::Vector3d &c);
    void setExtent(const Eigen::Vector3d &e);
    void setOrientation(const Eigen::Matrix3d &o);
    const Eigen::Vector3d &center() const { return m_center; }
    const Eigen::Vector3d &extent() const { return m_extent; }
    const Eigen::Matrix3d &orientation() const { return m_orientation; }
    void setLineWidth(double px) { m_width = px; }
    /// The eight corners in world coordinates.
    std::array<Eigen::Vector3d, 8> corners() const;

private:
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_extent = Eigen::Vector3d::Ones();
    Eigen::Matrix3d m_orientation = Eigen::Matrix3d::Identity();
    double m_width = 2.0;
};

/// A text at a view pixel position.
class GlTextOverlay : public GlObject
{
public:
    GlTextOverlay(std::string text, const Eigen::Vector2d &position)
        : m_text(std::move(text))
        , m_position(position)
    {
    }
    void draw(const GlView &view) override;
    std::string typeName() const override { return "GlTextOverlay"; }
    void setText(std::string text);
    const std::string &text() const { return m_text; }
    void setColor(const QColor &c) { m_color = c; }

private:
    std::string m_text;
    Eigen::Vector2d m_position;
    QColor m_color = QColor(Qt::white);
};

}  // namespace Quarvex
