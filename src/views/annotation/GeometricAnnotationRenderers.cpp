/*
 * Draws landmarks, bounding boxes and line measurements of the focused frame from cached data.
 * Binding a dataset through setData looks up its annotation layer and type list, lets the concrete
 * renderer fill its caches and then connects the signals that keep them current. Landmarks and
 * lines refill everything on a change, while boxes are patched one at a time, which ties their
 * order to the layer's list. Labels are produced separately from the geometry, so names and drawn
 * items match by position only while both use the same filter. Drawing reads the caches and sends
 * items to the current backend.
 */
#include "views/annotation/GeometricAnnotationRenderers.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DrawLog.h>

#include <Eigen/LU>

#include <cstdio>
#include <limits>
#include <variant>

namespace Quarvex {

namespace {

/// The colour of annotations whose type the layer definition does not hold.
const QColor kUnknownTypeColor(255, 220, 0);

const std::vector<GeometricAnnotation> &noAnnotations()
{
    // Static, so that the reference frameAnnotations returns stays valid after the call.
    static const std::vector<GeometricAnnotation> empty;
    return empty;
}

// Fallback for annotations without a known type. Whatever is neither a box nor a segment counts as
// a landmark.
GeometricAnnotationKind kindOfGeometry(const GeometricAnnotation &a)
{
    if (std::holds_alternative<Geometry::AlignedBox>(a.geometry))
        return GeometricAnnotationKind::BoundingBox;
    if (std::holds_alternative<Geometry::LineSegment>(a.geometry))
        return GeometricAnnotationKind::LineMeasurement;
    return GeometricAnnotationKind::Landmark;
}

/// A single 2D slice: at most one slice and more than one row.
bool isSingleSlice(const SharedImage *image)
{
    return image && image->descriptor().slices <= 1 && image->descriptor().height > 1;
}

void drawLabel(const std::string &text, const Eigen::Vector3d &at, const QColor &color,
               const std::string &tag)
{
    if (!text.empty())
        GL::Backend::drawText(text, at, color, GlGeometricAnnotations::kLabelAlignH,
                              GlGeometricAnnotations::kLabelAlignV, GL::Space::World, tag,
                              GlGeometricAnnotations::kLabelFontSize);
}

/// One draw call of many world points or segments with a colour per vertex.
void drawColored(GL::PrimitiveKind kind, std::vector<Eigen::Vector3d> vertices,
                 std::vector<QColor> colors, float size, const std::string &tag)
{
    // Without a current backend nothing is drawn. The arrays arrive by value, so the callers'
    // caches are copied and remain intact for the next repaint.
    GL::Backend *backend = GL::Backend::current();
    if (!backend || vertices.empty())
        return;
    GL::DrawItem item;
    item.kind = kind;
    item.space = GL::Space::World;
    item.vertices = std::move(vertices);
    item.colors = std::move(colors);
    item.size = size;
    item.tag = tag;
    backend->draw(std::move(item));
}

}  // namespace

// --- Shared ----------------------------------------------------------------------------------

GlGeometricAnnotations::~GlGeometricAnnotations() = default;

// The old connections go first, so that no handler runs against a layer that is being replaced.
// The caches are filled before subscribing, and the unbound path rebuilds as well, to empty them.
// It skips subscribe, whose implementations use m_dataSet and m_layer without a null check.
void GlGeometricAnnotations::setData(DataSet *dataSet)
{
    disconnectAll();
    DataSet::GeometricAnnotationData *layer
        = dataSet && dataSet->image() ? dataSet->geometricAnnotations() : nullptr;
    const auto *record = layer ? layer->descriptorData() : nullptr;
    if (!layer || !record || !record->layer()) {
        m_dataSet = nullptr;
        m_layer = nullptr;
        m_types = nullptr;
        rebuild();
        return;
    }
    m_dataSet = dataSet;
    m_layer = layer;
    // Points into the layer definition rather than copying it, so the definition's type list has
    // to stay in place while the renderer is bound.
    m_types = &record->layer()->types();
    rebuild();
    subscribe();
}

bool GlGeometricAnnotations::shownIn(const GlView &view) const
{
    if (!m_dataSet)
        return false;
    // Any view kind other than SliceKind follows the 3D switch.
    return view.kind() == GlView::SliceKind ? m_visible2D : m_visible3D;
}

// Needs a bound renderer. All three signals lead to a full rebuild, because the focus is cached
// along with the geometry.
void GlGeometricAnnotations::rebuildOnEveryChange()
{
    m_dataSet->image()->selection().signalSelectionChanged.connect(this, [this] { rebuild(); });
    m_layer->signalDataTimestampChanged.connect(this, [this](uint64_t) { rebuild(); });
    m_layer->signalFocusChanged.connect(this, [this] { rebuild(); });
}

int GlGeometricAnnotations::frame() const
{
    return m_dataSet ? m_dataSet->image()->selection().focus() : -1;
}

const std::vector<GeometricAnnotation> &GlGeometricAnnotations::frameAnnotations() const
{
    const int f = frame();
    // The negative frame is ruled out before the cast, which would otherwise turn -1 into a huge
    // index.
    if (!m_layer || f < 0 || std::size_t(f) >= m_layer->data().size())
        return noAnnotations();
    return m_layer->data()[std::size_t(f)];
}

const ProjectLayers::GeometricAnnotationType *
GlGeometricAnnotations::typeOf(const GeometricAnnotation &a) const
{
    return m_types && a.type < m_types->size() ? &(*m_types)[std::size_t(a.type)] : nullptr;
}

// A known type wins even when the stored geometry disagrees with it, so callers still have to
// check which geometry they hold before reading it.
GeometricAnnotationKind GlGeometricAnnotations::kindOf(const GeometricAnnotation &a) const
{
    const auto *type = typeOf(a);
    return type ? type->kind : kindOfGeometry(a);
}

QColor GlGeometricAnnotations::colorOf(const GeometricAnnotation &a, bool withAlpha) const
{
    const auto *type = typeOf(a);
    if (!type)
        return kUnknownTypeColor;
    // Clamped because fromRgbF accepts components from 0 to 1.
    const Eigen::Vector4d c = type->color.cwiseMax(0.0).cwiseMin(1.0);
    return QColor::fromRgbF(c[0], c[1], c[2], withAlpha ? c[3] : 1.0);
}

// The result has one entry per annotation that passes both tests, not per annotation of the frame,
// so a caller must walk the frame with the same tests to pair names with items. Annotations of
// types A, B, A give "A #1", "B #1", "A #2".
std::vector<std::string> GlGeometricAnnotations::labelsOf(
    GeometricAnnotationKind kind,
    const std::function<bool(const GeometricAnnotation &)> &labelled) const
{
    std::vector<std::string> out;
    std::vector<int> numbers(m_types ? m_types->size() : 0, 1);
    for (const GeometricAnnotation &a : frameAnnotations()) {
        if (kindOf(a) != kind || !labelled(a))
            continue;
        const auto *type = typeOf(a);
        if (!type) {
            // The empty text keeps the later names at their positions; drawLabel skips it.
            out.emplace_back();
            continue;
        }
        out.push_back(type->name.toStdString() + " #"
                      + std::to_string(numbers[std::size_t(a.type)]++));
    }
    return out;
}

// --- Landmarks -------------------------------------------------------------------------------

GlLandmarks::GlLandmarks(const PointSettings *settings)
    : m_settings(settings)
{
    // Installs the identity so that m_transformPoint can be called from the start. The refresh
    // this triggers ends early, as no dataset is bound yet.
    setTransformPoint({});
}

void GlLandmarks::setTransformPoint(
    std::function<Eigen::Vector3d(const Eigen::Vector3d &)> transform)
{
    m_transformPoint = transform ? std::move(transform)
                                 : [](const Eigen::Vector3d &p) -> Eigen::Vector3d { return p; };
    // The cached points are already transformed, so a new transformation takes effect only after
    // they are recomputed.
    refreshBuffers();
}

void GlLandmarks::refreshBuffers()
{
    m_points.clear();
    m_colors.clear();
    m_textColors.clear();
    m_names.clear();
    m_focused.reset();
    if (!m_dataSet)
        return;
    const auto &annotations = frameAnnotations();
    const auto focus = m_layer->focus();
    const bool focusHere = focus && focus->first == uint64_t(frame());
    // Accepts everything because labelsOf filters by kind itself. The loop below applies that same
    // kind test and nothing more, which keeps names and points one to one.
    const auto isLandmark = [](const GeometricAnnotation &) { return true; };
    m_names = labelsOf(GeometricAnnotationKind::Landmark, isLandmark);
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        const GeometricAnnotation &a = annotations[i];
        if (kindOf(a) != GeometricAnnotationKind::Landmark)
            continue;
        const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry);
        // The layer's focus counts all annotations of the frame, m_focused only the dots. For a
        // box followed by two landmarks, a focus on annotation 2 is stored as dot 1.
        if (focusHere && focus->second == i)
            m_focused = m_points.size();
        m_points.push_back(m_transformPoint(p ? *p : Eigen::Vector3d::Zero()));
        m_colors.push_back(colorOf(a, false));
        m_textColors.push_back(colorOf(a, true));
    }
    signalChanged.emitSignal();
}

void GlLandmarks::draw(const GlView &view)
{
    if (!shownIn(view) || m_points.empty())
        return;
    const double size = m_settings ? m_settings->size : 10.0;
    drawColored(GL::PrimitiveKind::Points, m_points, m_colors, float(size), typeName());
    if (!m_settings || m_settings->showNames) {
        // One label per dot, plus one for the focused dot that may be drawn again below.
        GL::Backend::expectItems(m_points.size() + 1);
        for (std::size_t i = 0; i < m_points.size(); ++i)
            drawLabel(m_names[i], m_points[i], m_textColors[i], typeName());
    }
    if (m_focused)
        GL::Backend::drawPoints({m_points[*m_focused]}, m_colors[*m_focused], kFocusedPointSize,
                                GL::Space::World, typeName());
}

// --- Bounding boxes --------------------------------------------------------------------------

/// A box object that names the box renderer in the draw log.
class GlBoundingBoxes::AnnotationBox final : public GlBox
{
public:
    std::string typeName() const override { return "boundingboxes"; }
};

// Constructor and destructor are defined here, after AnnotationBox is complete, because destroying
// the unique_ptrs in m_boxes needs the full type.
GlBoundingBoxes::GlBoundingBoxes() = default;
GlBoundingBoxes::~GlBoundingBoxes() = default;

const GlBox *GlBoundingBoxes::box(std::size_t index) const
{
    return index < m_boxes.size() ? m_boxes[index].get() : nullptr;
}

void GlBoundingBoxes::rebuild()
{
    // Set before update, since adjustFocus compares the layer's focus with m_frame.
    m_frame = frame();
    update();
}

// Called while bound. A new focused frame or a data reset recreates all boxes; the other handlers
// ignore edits outside the shown frame and touch as little as they can. Those that alter the boxes
// also drop m_names, which the next draw works out again.
void GlBoundingBoxes::subscribe()
{
    m_dataSet->image()->selection().signalSelectionChanged.connect(this, [this] {
        m_frame = frame();
        update();
    });
    m_layer->signalDataReset.connect(this, [this] { update(); });
    m_layer->signalAnnotationAdded.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t) {
            if (int64_t(f) != m_frame)
                return;
            // Appended at the end, so box i stays with annotation i as long as the layer appends
            // new annotations too.
            m_boxes.push_back(makeBox(a));
            m_names.reset();
            adjustFocus();
        });
    m_layer->signalAnnotationChanged.connect(
        this, [this](const GeometricAnnotation &a, uint64_t f, uint64_t index) {
            if (int64_t(f) != m_frame || index >= m_boxes.size())
                return;
            place(*m_boxes[std::size_t(index)], a);
            m_names.reset();
            signalChanged.emitSignal();
        });
    m_layer->signalAnnotationRemoved.connect(
        this, [this](const GeometricAnnotation &, uint64_t f, uint64_t index) {
            if (int64_t(f) != m_frame || index >= m_boxes.size())
                return;
            // Later boxes move down by one, as later annotations do in a list: without box 1, the
            // former box 2 becomes box 1. The focus widths are therefore reapplied afterwards.
            m_boxes.erase(m_boxes.begin() + std::ptrdiff_t(index));
            m_names.reset();
            adjustFocus();
        });
    m_layer->signalFocusChanged.connect(this, [this] { adjustFocus(); });
}

void GlBoundingBoxes::update()
{
    m_boxes.clear();
    m_names.reset();
    if (!m_dataSet) {
        signalChanged.emitSignal();
        return;
    }
    const auto &annotations = frameAnnotations();
    m_boxes.reserve(annotations.size());
    // Annotations of other kinds get a box as well, so that the layer's indices can be used on
    // m_boxes directly; draw skips those boxes.
    for (const GeometricAnnotation &a : annotations)
        m_boxes.push_back(makeBox(a));
    adjustFocus();
}

std::unique_ptr<GlBoundingBoxes::AnnotationBox>
GlBoundingBoxes::makeBox(const GeometricAnnotation &annotation) const
{
    auto box = std::make_unique<AnnotationBox>();
    box->setColor(colorOf(annotation, true));
    box->setLineWidth(kLineWidth);
    // Only the upper-left 3x3 block is used, which leaves out the translation. The orientation has
    // to be set before place, which reads it to compute the extent.
    const Eigen::Matrix3d m = m_dataSet->image()->matrix().block<3, 3>(0, 0);
    box->setOrientation(m.inverse());
    // Slice views show every box: those of other slices by their section nearest to the plane.
    box->setSliceTolerance(std::numeric_limits<double>::infinity());
    place(*box, annotation);
    return box;
}

// Expects the box's orientation to be set. Geometry that is not a box leaves both corners at zero,
// which puts the box at the origin.
void GlBoundingBoxes::place(GlBox &box, const GeometricAnnotation &annotation) const
{
    Eigen::Vector3d a = Eigen::Vector3d::Zero(), b = Eigen::Vector3d::Zero();
    if (const auto *g = std::get_if<Geometry::AlignedBox>(&annotation.geometry)) {
        a = g->min;
        b = g->max;
    }
    // With an identity orientation, corners (0, 0, 0) and (4, 2, 6) give the centre (2, 1, 3) and
    // the extent (4, 2, 6). The absolute values below are needed because a - b, or an axis flip,
    // can make components negative.
    box.setCenter((a + b) * 0.5);
    // The stored orientation takes the box's axes to the world; its inverse the other way.
    Eigen::Vector3d extent = (box.orientation().inverse() * (a - b)).cwiseAbs();
    if (isSingleSlice(m_dataSet->image()->img()))
        extent.z() = 1.0;
    box.setExtent(extent);
}

// Last step of each change to the boxes, as it also emits signalChanged. Setting the width of
// every box, not just the focused one, brings a formerly focused box back to the normal width.
void GlBoundingBoxes::adjustFocus()
{
    const auto focus = m_layer && m_dataSet ? m_layer->focus() : std::nullopt;
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        const bool focused = focus && int64_t(focus->first) == m_frame && focus->second == i;
        m_boxes[i]->setLineWidth(focused ? kFocusedLineWidth : kLineWidth);
    }
    signalChanged.emitSignal();
}

void GlBoundingBoxes::draw(const GlView &view)
{
    if (!shownIn(view) || m_boxes.empty())
        return;
    const SharedImage *image = m_dataSet->image()->img();
    const bool single = isSingleSlice(image);
    const auto &annotations = frameAnnotations();
    // The labels change only with the boxes: worked out once for all repaints until then.
    if (!m_names)
        m_names = labelsOf(GeometricAnnotationKind::BoundingBox,
                           [](const GeometricAnnotation &) { return true; });
    const std::vector<std::string> &names = *m_names;
    // A label and an outline per box.
    GL::Backend::expectItems(2 * names.size());
    // Counts only the bounding boxes, because names has no entries for other kinds. For a landmark
    // followed by two boxes, boxes 1 and 2 take names 0 and 1.
    std::size_t label = 0;
    for (std::size_t i = 0; i < annotations.size() && i < m_boxes.size(); ++i) {
        if (kindOf(annotations[i]) != GeometricAnnotationKind::BoundingBox)
            continue;
        const std::string &name = names[label++];
        AnnotationBox &box = *m_boxes[i];
        // Half the extent is stepped back along the box's own axes and then turned into world
        // axes. Centre (2, 1, 3) and extent (4, 2, 6) without rotation lead to (0, 0, 0).
        Eigen::Vector3d corner = box.center() + box.orientation() * (-0.5 * box.extent());
        if (single) {
            corner.x() += image->descriptor().spacing.x();
            corner.y() += image->descriptor().spacing.y();
        }
        drawLabel(name, corner, box.color(), typeName());
        box.draw(view);
    }
}

// --- Line measurements -----------------------------------------------------------------------

GlLineMeasurements::GlLineMeasurements(const Settings *settings)
    : m_settings(settings)
{
}

std::string GlLineMeasurements::lengthText(double millimetres)
{
    char text[64];
    // Rounds to two decimals, so 7.5 reads "7.50 mm". A number too long for the buffer is cut off,
    // not written past its end.
    std::snprintf(text, sizeof text, "%.2f mm", millimetres);
    return text;
}

void GlLineMeasurements::refreshBuffers()
{
    m_ends.clear();
    m_colors.clear();
    m_textColors.clear();
    m_names.clear();
    m_focused.reset();
    if (!m_dataSet)
        return;
    // The loop below also requires a segment. Testing it here keeps an annotation with a line type
    // but other geometry from taking a name or using up a number.
    const auto isSegment = [](const GeometricAnnotation &a) {
        return std::holds_alternative<Geometry::LineSegment>(a.geometry);
    };
    m_names = labelsOf(GeometricAnnotationKind::LineMeasurement, isSegment);
    const auto &annotations = frameAnnotations();
    const auto focus = m_layer->focus();
    const bool focusHere = focus && focus->first == uint64_t(frame());
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        const GeometricAnnotation &a = annotations[i];
        const auto *line = std::get_if<Geometry::LineSegment>(&a.geometry);
        if (!line || kindOf(a) != GeometricAnnotationKind::LineMeasurement)
            continue;
        // m_textColors grows by one per line, so its size is the index of the line about to be
        // added; m_ends and m_colors grow by two.
        if (focusHere && focus->second == i)
            m_focused = m_textColors.size();
        const QColor color = colorOf(a, false);
        // Line i owns the entries 2 * i and 2 * i + 1 of m_ends and m_colors, which draw relies
        // on.
        m_ends.push_back(line->start());
        m_ends.push_back(line->end());
        m_colors.push_back(color);
        m_colors.push_back(color);
        m_textColors.push_back(colorOf(a, true));
    }
    signalChanged.emitSignal();
}

void GlLineMeasurements::draw(const GlView &view)
{
    if (!shownIn(view) || m_ends.empty())
        return;
    const Settings settings = m_settings ? *m_settings : Settings();
    // The line width follows from the dot size: 10 gives a width of 2, and the focused line with
    // 15 gets 7.
    drawColored(GL::PrimitiveKind::Lines, m_ends, m_colors, lineWidth(settings.size), typeName());
    drawColored(GL::PrimitiveKind::Points, m_ends, m_colors, float(settings.size), typeName());
    if (settings.showNames || settings.showLengths)
        for (std::size_t i = 0; 2 * i + 1 < m_ends.size(); ++i) {
            // The distance between the stored ends: (0, 0, 0) and (3, 4, 0) give "5.00 mm".
            const std::string length = lengthText((m_ends[2 * i + 1] - m_ends[2 * i]).norm());
            std::string text;
            // A line without a name shows its length alone. If only names are wanted its text
            // stays empty and no label is drawn.
            if (settings.showNames && settings.showLengths)
                text = m_names[i].empty() ? length : m_names[i] + " (" + length + ")";
            else if (settings.showNames)
                text = m_names[i];
            else
                text = length;
            drawLabel(text, m_ends[2 * i], m_textColors[i], typeName());
        }
    if (m_focused) {
        // A copy, so the shared settings keep their size. Text is switched off because the loop
        // above has already labelled this line.
        Settings focused = settings;
        focused.size = settings.size + kFocusGrowth;
        focused.showNames = false;
        focused.showLengths = false;
        renderSingleLine({m_ends[2 * *m_focused], m_ends[2 * *m_focused + 1]}, view,
                         m_colors[2 * *m_focused], focused, typeName());
    }
}

void GlLineMeasurements::renderSingleLine(const std::vector<Eigen::Vector3d> &points,
                                          const GlView &, const QColor &color,
                                          const Settings &settings, const std::string &tag)
{
    if (points.empty())
        return;
    // The colour's alpha is overridden, so line, dots and length are drawn opaque whatever the
    // caller passes.
    QColor opaque = color;
    opaque.setAlphaF(1.0);
    if (points.size() >= 2)
        GL::Backend::drawLines({points[0], points[1]}, opaque, lineWidth(settings.size),
                               GL::PrimitiveKind::Lines, GL::Space::World, tag);
    // A single point gets a dot but neither line nor length, and points after the second are
    // ignored.
    GL::Backend::drawPoints(points.size() >= 2 ? std::vector<Eigen::Vector3d>{points[0], points[1]}
                                               : std::vector<Eigen::Vector3d>{points[0]},
                            opaque, float(settings.size), GL::Space::World, tag);
    if (settings.showLengths && points.size() >= 2)
        drawLabel(lengthText((points[1] - points[0]).norm()), points[0], opaque, tag);
}

}  // namespace Quarvex
