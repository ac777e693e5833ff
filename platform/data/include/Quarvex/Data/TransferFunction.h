#pragma once

#include <Eigen/Core>

#include <vector>

namespace Quarvex {

class Properties;

/// Maps image values (original units) to RGBA in 0..1: a grey ramp over the window centred on
/// the level, or, once control points are set, linear steps between them.
class TransferFunction
{
public:
    struct ControlPoint
    {
        double value = 0.0;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();  ///< RGBA, each 0..1
        bool operator==(const ControlPoint &o) const
        {
            return value == o.value && color == o.color;
        }
    };

    double window() const { return m_window; }
    void setWindow(double window) { m_window = window; }
    double level() const { return m_level; }
    void setLevel(double level) { m_level = level; }

    /// Sorted by value; points of equal value keep the order they were given in.
    const std::vector<ControlPoint> &controlPoints() const { return m_points; }
    void setControlPoints(std::vector<ControlPoint> points);
    void addControlPoint(const ControlPoint &point);
    void clearControlPoints() { m_points.clear(); }

    Eigen::Vector4d map(double value) const;

    /// Reads what `configuration` writes; a missing param keeps the current value, and the
    /// control points are replaced only when the block lists any.
    void configure(const Properties &properties);
    void configuration(Properties &properties) const;

    bool operator==(const TransferFunction &other) const;
    bool operator!=(const TransferFunction &other) const { return !(*this == other); }

private:
    double m_window = 0.0;
    double m_level = 0.0;
    std::vector<ControlPoint> m_points;
};

}  // namespace Quarvex
