/*
 * Holds the points of an unfinished line and draws them through the line renderer. The setters
 * here store the value before they emit signalChanged, so a listener that reads it back gets the
 * new one.
 */
#include "tools/geometric/LinePreview.h"

#include "views/annotation/GeometricAnnotationRenderers.h"
#include "views/annotation/ViewSlab.h"

#include <vector>

namespace Quarvex {

void GlLineMeasurementToBeAdded::draw(const GlView &view)
{
    std::vector<Eigen::Vector3d> points;
    if (m_start)
        points.push_back(*m_start);
    if (m_end)
        points.push_back(*m_end);
    // One point outside the slab hides the whole preview: with the start inside and the end
    // outside, not even the start is drawn.
    const ViewSlab slab(view, m_image);
    for (const auto &p : points)
        if (!slab.contains(p))
            return;
    GlLineMeasurements::renderSingleLine(points, view, m_color, m_settings, typeName());
}

void GlLineMeasurementToBeAdded::setColor(const QColor &color)
{
    m_color = color;
    signalChanged.emitSignal();
}

void GlLineMeasurementToBeAdded::setSettings(const Settings &settings)
{
    m_settings = settings;
    signalChanged.emitSignal();
}

void GlLineMeasurementToBeAdded::setStart(std::optional<Eigen::Vector3d> p)
{
    m_start = p;
    signalChanged.emitSignal();
}

void GlLineMeasurementToBeAdded::setEnd(std::optional<Eigen::Vector3d> p)
{
    m_end = p;
    signalChanged.emitSignal();
}

}  // namespace Quarvex
