#pragma once

#include "dataset/DataSet.h"
#include "dataset/GeometricAnnotation.h"
#include "dataset/ProjectLayers.h"
#include "views/annotation/GeometricAnnotationDisplay.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/GlView.h>

#include <QColor>

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

/// What the three geometric-annotation renderers share: the binding to the active annotation
/// layer of a loaded dataset, the frame they show (the image set's focused frame), the 2D and 3D
/// visibility switches and the label rules. Each renderer keeps what it draws of the shown frame
/// and brings it up to date from the layer's and the image set's signals, so a repaint only
/// walks what is cached. Every view shows every annotation of the shown frame, whatever slice it
/// lies on: a slice view shows those of other slices where they project onto it.
///
/// Labels read "<type name> #<n>": n counts the frame's annotations that the renderer labels,
/// per type, in the frame's list order, in every view alike. Label texts use the label font
/// (size 12) in the type's colour. An annotation whose type is not in the layer definition
/// is drawn by its geometry in a neutral colour, without a label. GUI thread only.
class GlGeometricAnnotations : public GlObject, public SignalReceiver
{
public:
    ~GlGeometricAnnotations() override;

    /// Binds the renderer to the dataset's active annotation layer as it is now (null, or a
    /// dataset without such a layer, unbinds). The dataset must outlive the binding: the page
    /// unbinds it before the dataset goes.
    void setData(DataSet *dataSet);
    const DataSet *data() const { return m_dataSet; }

    bool visibleIn2D() const { return m_visible2D; }
    void setVisibleIn2D(bool visible) { m_visible2D = visible; }
    bool visibleIn3D() const { return m_visible3D; }
    void setVisibleIn3D(bool visible) { m_visible3D = visible; }

    /// Renderers never take part in fitting a view to its content.
    Geometry::AlignedBox bounds() const override { return {}; }

    /// The label font's size in points and the label's placement beside its anchor.
    static constexpr int kLabelFontSize = 12;
    static constexpr int kLabelAlignH = -1;
    static constexpr int kLabelAlignV = -1;

protected:
    GlGeometricAnnotations() = default;

    /// Rebuilds what the renderer keeps of the shown frame, after binding.
    virtual void rebuild() = 0;
    /// Connects the layer's and the image's signals after binding.
    virtual void subscribe() = 0;
    /// The subscription of a renderer that rebuilds the whole frame on any change: a new focused
    /// frame, an edit of the layer's data or a new focused annotation.
    void rebuildOnEveryChange();

    /// Whether this renderer draws into `view` at all (bound and its view kind switched on).
    bool shownIn(const GlView &view) const;
    /// The focused frame of the image set, or -1.
    int frame() const;
    /// The shown frame's annotations (empty when unbound or out of range).
    const std::vector<GeometricAnnotation> &frameAnnotations() const;
    /// The annotation's type, or null when the layer definition has none at its index.
    const ProjectLayers::GeometricAnnotationType *typeOf(const GeometricAnnotation &a) const;
    /// The kind an annotation is drawn as: its type's, else the one its geometry suggests.
    GeometricAnnotationKind kindOf(const GeometricAnnotation &a) const;
    /// The annotation's colour with or without the type's alpha.
    QColor colorOf(const GeometricAnnotation &a, bool withAlpha) const;
    /// Label texts of the shown frame's annotations of `kind` in list order, numbered per type;
    /// an empty text for an annotation of an unknown type.
    std::vector<std::string>
    labelsOf(GeometricAnnotationKind kind,
             const std::function<bool(const GeometricAnnotation &)> &labelled) const;

    DataSet *m_dataSet = nullptr;
    DataSet::GeometricAnnotationData *m_layer = nullptr;
    const std::vector<ProjectLayers::GeometricAnnotationType> *m_types = nullptr;

private:
    bool m_visible2D = true;
    bool m_visible3D = true;
};

/// Landmarks (annotations of Landmark types) as dots of the shared landmark size, named when
/// the settings say so; the focused one is drawn again at 15 pixels. A landmark whose geometry
/// is not a point is drawn at the origin. The positions pass through a point transformation
/// (the identity unless set) before they are drawn or labelled.
class GlLandmarks final : public GlGeometricAnnotations
{
public:
    /// The settings (not owned) must outlive the renderer; null draws with the defaults.
    explicit GlLandmarks(const PointSettings *settings = nullptr);
    void setSettings(const PointSettings *settings) { m_settings = settings; }
    const PointSettings *settings() const { return m_settings; }
    /// Never empty: an empty function restores the identity.
    void setTransformPoint(std::function<Eigen::Vector3d(const Eigen::Vector3d &)> transform);

    void draw(const GlView &view) override;
    std::string typeName() const override { return "landmarks"; }

    /// Rebuilds the dots of the shown frame.
    void refreshBuffers();

    static constexpr float kFocusedPointSize = 15.0f;

protected:
    void rebuild() override { refreshBuffers(); }
    void subscribe() override { rebuildOnEveryChange(); }

private:
    const PointSettings *m_settings;
    std::function<Eigen::Vector3d(const Eigen::Vector3d &)> m_transformPoint;
    std::vector<Eigen::Vector3d> m_points;
    std::vector<QColor> m_colors;          ///< one per point, without alpha
    std::vector<QColor> m_textColors;      ///< one per point, with the type's alpha
    std::vector<std::string> m_names;      ///< one per point
    std::optional<std::size_t> m_focused;  ///< position in m_points of the focused landmark
};

/// Bounding boxes (annotations of Bounding Box types) as wire boxes aligned with the image's
/// axes, each labelled at its lower corner; the focused one is drawn 4 pixels wide, the others
/// 2. Slice views show the box's section nearest to their plane, for boxes of other slices too.
/// On a single-slice image a box is one
/// unit deep and its label sits one pixel spacing off its corner. One box object is kept per
/// annotation of the shown frame (box i for annotation i) and changed one at a time as the
/// layer adds, changes or removes annotations.
class GlBoundingBoxes final : public GlGeometricAnnotations
{
public:
    GlBoundingBoxes();
    ~GlBoundingBoxes() override;

    void draw(const GlView &view) override;
    std::string typeName() const override { return "boundingboxes"; }

    /// Rebuilds every box of the shown frame.
    void update();
    /// The box of annotation `index` of the shown frame, or null.
    const GlBox *box(std::size_t index) const;
    std::size_t boxCount() const { return m_boxes.size(); }

    static constexpr double kLineWidth = 2.0;
    static constexpr double kFocusedLineWidth = 4.0;

protected:
    void rebuild() override;
    void subscribe() override;

private:
    class AnnotationBox;
    std::unique_ptr<AnnotationBox> makeBox(const GeometricAnnotation &annotation) const;
    void place(GlBox &box, const GeometricAnnotation &annotation) const;
    void adjustFocus();

    std::vector<std::unique_ptr<AnnotationBox>> m_boxes;
    /// The boxes' labels in list order, kept until the boxes change.
    std::optional<std::vector<std::string>> m_names;
    int m_frame = -1;
};

/// Line measurements (annotations of Line Measurement types) as segments with dots at both
/// ends, labelled at their start with the name and the length in millimetres as the shared
/// line settings say; the focused one is drawn again, 5 pixels larger, without text.
class GlLineMeasurements final : public GlGeometricAnnotations
{
public:
    using Settings = LineMeasurementSettings;

    /// The settings (not owned) must outlive the renderer; null draws with the defaults.
    explicit GlLineMeasurements(const Settings *settings = nullptr);
    void setSettings(const Settings *settings) { m_settings = settings; }
    const Settings *settings() const { return m_settings; }

    void draw(const GlView &view) override;
    std::string typeName() const override { return "lineMeasurements"; }

    /// Rebuilds the segments of the shown frame.
    void refreshBuffers();

    /// The width of a line drawn with end dots of `pointSize`.
    static float lineWidth(double pointSize) { return float(std::max(pointSize - 8.0, 1.0)); }
    /// "12.34 mm"
    static std::string lengthText(double millimetres);
    /// Draws a line through up to two points with dots of the settings' size and, when the
    /// settings say so and there are two points, its length at the first point. The caller
    /// decides whether the view shows the points; `tag` names the drawer in the draw log.
    static void renderSingleLine(const std::vector<Eigen::Vector3d> &points, const GlView &view,
                                 const QColor &color, const Settings &settings,
                                 const std::string &tag = "lineMeasurements");

    static constexpr double kFocusGrowth = 5.0;

protected:
    void rebuild() override { refreshBuffers(); }
    void subscribe() override { rebuildOnEveryChange(); }

private:
    const Settings *m_settings;
    std::vector<Eigen::Vector3d> m_ends;   ///< start and end of every line
    std::vector<QColor> m_colors;          ///< one per end, without alpha
    std::vector<QColor> m_textColors;      ///< one per line, with the type's alpha
    std::vector<std::string> m_names;      ///< one per line
    std::optional<std::size_t> m_focused;  ///< the focused line's position among the lines
};

}  // namespace Quarvex
