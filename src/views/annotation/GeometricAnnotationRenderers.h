#pragma once

#include <Quarvex/Views/GlView.h>

#include <string>

namespace Quarvex {

class DataSet;

/// Draws the geometric annotations of one kind of the loaded dataset's active annotation layer,
/// on the focused frame, in the colours of their types. Slice views show what lies in (or
/// crosses) their plane, the 3D view shows everything. Nothing is drawn without a dataset.
class GlGeometricAnnotations : public GlObject
{
public:
    /// The dataset must outlive the binding (the page unbinds it when the dataset goes).
    void setData(const DataSet *dataSet);
    const DataSet *data() const { return m_dataSet; }

    bool visibleIn2D() const { return m_visible2D; }
    void setVisibleIn2D(bool visible) { m_visible2D = visible; }
    bool visibleIn3D() const { return m_visible3D; }
    void setVisibleIn3D(bool visible) { m_visible3D = visible; }

    void draw(const GlView &view) override;

protected:
    enum class Shape { Point, Box, Line };
    explicit GlGeometricAnnotations(Shape shape)
        : m_shape(shape)
    {
    }

private:
    Shape m_shape;
    const DataSet *m_dataSet = nullptr;
    bool m_visible2D = true;
    bool m_visible3D = true;
};

/// Landmarks as points.
class GlLandmarks final : public GlGeometricAnnotations
{
public:
    GlLandmarks()
        : GlGeometricAnnotations(Shape::Point)
    {
    }
    std::string typeName() const override { return "GlLandmarks"; }
};

/// Bounding boxes as their outlines.
class GlBoundingBoxes final : public GlGeometricAnnotations
{
public:
    GlBoundingBoxes()
        : GlGeometricAnnotations(Shape::Box)
    {
    }
    std::string typeName() const override { return "GlBoundingBoxes"; }
};

/// Line measurements as segments.
class GlLineMeasurements final : public GlGeometricAnnotations
{
public:
    GlLineMeasurements()
        : GlGeometricAnnotations(Shape::Line)
    {
    }
    std::string typeName() const override { return "GlLineMeasurements"; }
};

}  // namespace Quarvex
