#pragma once

#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Views/GlView.h>

#include <QColor>

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Quarvex {

class Image;

/// The line measurement being placed: its first point follows the mouse until the first click,
/// then its second point does; drawn as the line renderer draws a single line, with its length.
/// Shown in the views whose slab holds its points.
class GlLineMeasurementToBeAdded final : public GlObject
{
public:
    using Settings = AnnotationActionSharedState::LineSettings;

    void draw(const GlView &view) override;
    std::string typeName() const override { return "lineMeasurementsToBeAdded"; }

    /// The image whose voxels give the views' slabs; null: 1 mm.
    void setImage(const Image *image) { m_image = image; }
    void setColor(const QColor &color);
    const QColor &color() const { return m_color; }
    void setSettings(const Settings &settings);
    const Settings &settings() const { return m_settings; }

    const std::optional<Eigen::Vector3d> &start() const { return m_start; }
    const std::optional<Eigen::Vector3d> &end() const { return m_end; }
    void setStart(std::optional<Eigen::Vector3d> p);
    void setEnd(std::optional<Eigen::Vector3d> p);

private:
    const Image *m_image = nullptr;
    QColor m_color = Qt::white;
    Settings m_settings;
    std::optional<Eigen::Vector3d> m_start;
    std::optional<Eigen::Vector3d> m_end;
};

}  // namespace Quarvex
