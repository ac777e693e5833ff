/*
 * Maps a scalar value to a four-component colour, through control points if there are any and
 * otherwise through a window and level ramp. The points are kept sorted by value on every way in,
 * which the binary search in map() depends on.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/TransferFunction.h>

#include <algorithm>

namespace Quarvex {

namespace {

constexpr const char *kPointBlock = "ControlPoint";

bool lessByValue(const TransferFunction::ControlPoint &a, const TransferFunction::ControlPoint &b)
{
    return a.value < b.value;
}

}  // namespace

void TransferFunction::setControlPoints(std::vector<ControlPoint> points)
{
    // Stable, so points with equal values keep their given order, which decides the colour on each
    // side of a jump.
    std::stable_sort(points.begin(), points.end(), lessByValue);
    m_points = std::move(points);
}

void TransferFunction::addControlPoint(const ControlPoint &point)
{
    // Inserts behind points of equal value, the same order that the stable sort gives.
    m_points.insert(std::upper_bound(m_points.begin(), m_points.end(), point, lessByValue), point);
}

Eigen::Vector4d TransferFunction::map(double value) const
{
    if (m_points.empty()) {
        double t = 0.0;
        // Level 50 and window 100 ramp from 0 to 100, so value 25 gives 0.25 in all four
        // components. A window of 0 or less becomes a step at the level, which also avoids
        // dividing by it.
        if (m_window > 0.0)
            t = std::clamp((value - (m_level - m_window / 2.0)) / m_window, 0.0, 1.0);
        else
            t = value >= m_level ? 1.0 : 0.0;
        return Eigen::Vector4d::Constant(t);
    }
    if (value <= m_points.front().value)
        return m_points.front().color;
    if (value >= m_points.back().value)
        return m_points.back().color;
    // Finds the first point above the value, so a.value <= value < b.value and the divisor is
    // positive even among duplicates. Between points at 0 and 10, value 4 gives t = 0.4.
    const auto upper = std::upper_bound(m_points.begin(), m_points.end(),
                                        ControlPoint{value, Eigen::Vector4d::Zero()}, lessByValue);
    const ControlPoint &a = *(upper - 1);
    const ControlPoint &b = *upper;
    const double t = (value - a.value) / (b.value - a.value);
    return (1.0 - t) * a.color + t * b.color;
}

void TransferFunction::configure(const Properties &properties)
{
    properties.param("window", m_window);
    properties.param("level", m_level);
    const auto blocks = properties.subPropertiesList(kPointBlock);
    // Without control point blocks the present points stay; only window and level have been read.
    if (blocks.empty())
        return;
    std::vector<ControlPoint> points;
    for (const Properties *block : blocks) {
        ControlPoint point;
        block->param("value", point.value);
        block->param("color", point.color);
        points.push_back(point);
    }
    setControlPoints(std::move(points));
}

void TransferFunction::configuration(Properties &properties) const
{
    properties.setParam("window", m_window);
    properties.setParam("level", m_level);
    for (const ControlPoint &point : m_points) {
        Properties *block = properties.addSubProperties(kPointBlock);
        block->setParam("value", point.value);
        block->setParam("color", point.color);
    }
}

bool TransferFunction::operator==(const TransferFunction &other) const
{
    return m_window == other.m_window && m_level == other.m_level && m_points == other.m_points;
}

}  // namespace Quarvex
