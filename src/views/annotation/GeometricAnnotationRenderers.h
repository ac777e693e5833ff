#pragma once

#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Views/GlView.h>

#include <algorithm>
#include <string>

namespace Quarvex {

class DataSet;

/// Draws the geometric annotations of one kind of the loaded dataset's active annotation layer,
/// on the focused frame, in the colours of their types. Slice views show what lies in (or
/// crosses) their plane, the 3D view shows everything. Nothing is drawn without a dataset.
/// Labels read "<type> #<n>", numbered per type in the frame's list order; the focused
/// annotation of the frame is drawn again, larger.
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

    /// Point size and label flags; the settings of the tool panel's shared state once bound.
    virtual double pointSize() const { return 10.0; }
    virtual bool showNames() const { return true; }
    virtual bool showLengths() const { return false; }

private:
    Shape m_shape;
    const DataSet *m_dataSet = nullptr;
    bool m_visible2D = true;
    bool m_visible3D = true;
};

/// Landmarks as points of the settings' size, named when the settings say so.
class GlLandmarks final : public GlGeometricAnnotations
{
public:
    /// The settings (not owned) must outlive the binding; null draws with the defaults.
    explicit GlLandmarks(const PointSettings *settings = nullptr)
        : GlGeometricAnnotations(Shape::Point)
        , m_settings(settings)
    {
    }
    void setSettings(const PointSettings *settings) { m_settings = settings; }
    const PointSettings *settings() const { return m_settings; }
    std::string typeName() const override { return "GlLandmarks"; }

protected:
    double pointSize() const override { return m_settings ? m_settings->size : 10.0; }
    bool showNames() const override { return m_settings ? m_settings->showNames : true; }

private:
    const PointSettings *m_settings;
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

/// Line measurements as segments `size` - 8 pixels wide (at least 1) with end points of
/// diameter `size`, labelled with the name and the length in millimetres as the settings say.
class GlLineMeasurements final : public GlGeometricAnnotations
{
public:
    using Settings = AnnotationActionSharedState::LineSettings;

    /// The settings (not owned) must outlive the binding; null draws with the defaults.
    explicit GlLineMeasurements(const Settings *settings = nullptr)
        : GlGeometricAnnotations(Shape::Line)
        , m_settings(settings)
    {
    }
    void setSettings(const Settings *settings) { m_settings = settings; }
    const Settings *settings() const { return m_settings; }
    std::string typeName() const override { return "GlLineMeasurements"; }

    /// The width of a line drawn with end points of `pointSize`.
    static float lineWidth(double pointSize) { return float(std::max(pointSize - 8.0, 1.0)); }

protected:
    double pointSize() const override { return m_settings ? m_settings->size : 10.0; }
    bool showNames() const override { return m_settings ? m_settings->showNames : true; }
    bool showLengths() const override { return m_settings ? m_settings->showLengths : true; }

private:
    const Settings *m_settings;
};

}  // namespace Quarvex
