#include "views/annotation/GeometricAnnotationRenderers.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DrawLog.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <variant>

namespace Quarvex {

namespace {

/// How far from a slice plane an annotation still shows on it, in millimetres.
constexpr double kPlaneTolerance = 1.0;

const ProjectLayers::GeometricAnnotationType *typeOf(const DataSet::GeometricAnnotationData &layer,
                                                     uint64_t type)
{
    const auto *record = layer.descriptorData();
    const auto *definition = record ? record->layer() : nullptr;
    if (definition && type < definition->types().size())
        return &definition->types()[type];
    return nullptr;
}

QColor colourOf(const ProjectLayers::GeometricAnnotationType *type)
{
    if (!type)
        return QColor(255, 220, 0);
    const Eigen::Vector4d &c = type->color;
    return QColor::fromRgbF(c[0], c[1], c[2], 1.0);
}

/// The label font's size in points.
constexpr int kLabelFontSize = 12;
/// Labels start at their anchor and run right, above it: clear of the annotation they name.
constexpr int kLabelRight = -1;
constexpr int kLabelAbove = -1;
/// The focused landmark's size, whatever the settings say.
constexpr float kFocusedPointSize = 15.0f;
/// How much larger the focused line's end points are.
constexpr double kFocusedLineGrowth = 5.0;

}  // namespace

void GlGeometricAnnotations::setData(const DataSet *dataSet)
{
    m_dataSet = dataSet;
    signalChanged.emitSignal();
}

void GlGeometricAnnotations::draw(const GlView &view)
{
    if (!m_dataSet || !m_dataSet->image())
        return;
    const auto *slice = dynamic_cast<const GlSliceView *>(&view);
    if ((slice && !m_visible2D) || (!slice && !m_visible3D))
        return;
    const DataSet::GeometricAnnotationData *layer = m_dataSet->geometricAnnotations();
    if (!layer)
        return;
    const int frame = m_dataSet->image()->selection().focus();
    if (frame < 0 || std::size_t(frame) >= layer->data().size())
        return;

    // Signed distance to the slice plane; 0 in the 3D view.
    const auto distance = [&](const Eigen::Vector3d &p) {
        if (!slice)
            return 0.0;
        const Slice &s = slice->slice().slice();
        return (p - s.center()).dot(s.normal().normalized());
    };
    const std::optional<DataSet::GeometricAnnotationData::Focus> focus = layer->focus();
    const double size = pointSize();
    // Numbers count every annotation of the frame that this renderer labels, whether or not it
    // lies in this view's plane, so that a name means the same in every view.
    std::vector<int> numbers;
    const auto nextName = [&](uint64_t type) {
        if (numbers.size() <= type)
            numbers.resize(std::size_t(type) + 1, 1);
        const ProjectLayers::GeometricAnnotationType *t = typeOf(*layer, type);
        return (t ? t->name : QString()) + QStringLiteral(" #")
               + QString::number(numbers[std::size_t(type)]++);
    };
    const auto &annotations = layer->data()[std::size_t(frame)];
    for (std::size_t index = 0; index < annotations.size(); ++index) {
        const GeometricAnnotation &a = annotations[index];
        const QColor colour = colourOf(typeOf(*layer, a.type));
        const bool focused = focus && focus->first == uint64_t(frame) && focus->second == index;
        if (m_shape == Shape::Point) {
            const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry);
            if (!p)
                continue;
            const QString name = nextName(a.type);
            if (std::abs(distance(*p)) > kPlaneTolerance)
                continue;
            GL::Backend::drawPoints({*p}, colour, float(size), GL::Space::World, typeName());
            if (showNames())
                GL::Backend::drawText(name.toStdString(), *p, colour, kLabelRight, kLabelAbove,
                                      GL::Space::World, typeName(), kLabelFontSize);
            if (focused)
                GL::Backend::drawPoints({*p}, colour, kFocusedPointSize, GL::Space::World,
                                        typeName());
        } else if (m_shape == Shape::Box) {
            if (const auto *b = std::get_if<Geometry::AlignedBox>(&a.geometry)) {
                double lo = 0.0, hi = 0.0;
                bool first = true;
                std::vector<Eigen::Vector3d> corners;
                for (int i = 0; i < 8; ++i) {
                    const Eigen::Vector3d c((i & 1) ? b->max.x() : b->min.x(),
                                            (i & 2) ? b->max.y() : b->min.y(),
                                            (i & 4) ? b->max.z() : b->min.z());
                    corners.push_back(c);
                    const double d = distance(c);
                    lo = first ? d : std::min(lo, d);
                    hi = first ? d : std::max(hi, d);
                    first = false;
                }
                if (lo > kPlaneTolerance || hi < -kPlaneTolerance)
                    continue;
                std::vector<Eigen::Vector3d> edges;
                for (int i = 0; i < 8; ++i)
                    for (int bit : {1, 2, 4})
                        if (!(i & bit)) {
                            edges.push_back(corners[std::size_t(i)]);
                            edges.push_back(corners[std::size_t(i | bit)]);
                        }
                GL::Backend::drawLines(std::move(edges), colour, 2.0f, GL::PrimitiveKind::Lines,
                                       GL::Space::World, typeName());
            }
        } else if (const auto *l = std::get_if<Geometry::LineSegment>(&a.geometry)) {
            const QString name = nextName(a.type);
            const double d0 = distance(l->start()), d1 = distance(l->end());
            if (std::min(d0, d1) > kPlaneTolerance || std::max(d0, d1) < -kPlaneTolerance)
                continue;
            const auto drawLine = [&](double dotSize) {
                GL::Backend::drawLines({l->start(), l->end()}, colour,
                                       GlLineMeasurements::lineWidth(dotSize),
                                       GL::PrimitiveKind::Lines, GL::Space::World, typeName());
                GL::Backend::drawPoints({l->start(), l->end()}, colour, float(dotSize),
                                        GL::Space::World, typeName());
            };
            drawLine(size);
            const QString length = QString::asprintf("%.2f mm", l->length());
            QString text;
            if (showNames() && showLengths())
                text = name + QStringLiteral(" (") + length + QLatin1Char(')');
            else if (showNames())
                text = name;
            else if (showLengths())
                text = length;
            if (!text.isEmpty())
                GL::Backend::drawText(text.toStdString(), l->start(), colour, kLabelRight,
                                      kLabelAbove, GL::Space::World, typeName(), kLabelFontSize);
            if (focused)
                drawLine(size + kFocusedLineGrowth);
        }
    }
}

}  // namespace Quarvex
