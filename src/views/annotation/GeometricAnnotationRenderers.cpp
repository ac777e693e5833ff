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

QColor colourOf(const DataSet::GeometricAnnotationData &layer, uint64_t type)
{
    const auto *record = layer.descriptorData();
    const auto *definition = record ? record->layer() : nullptr;
    if (definition && type < definition->types().size()) {
        const Eigen::Vector4d &c = definition->types()[type].color;
        return QColor::fromRgbF(c[0], c[1], c[2], 1.0);
    }
    return QColor(255, 220, 0);
}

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
    for (const GeometricAnnotation &a : layer->data()[std::size_t(frame)]) {
        const QColor colour = colourOf(*layer, a.type);
        if (m_shape == Shape::Point) {
            if (const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry))
                if (std::abs(distance(*p)) <= kPlaneTolerance)
                    GL::Backend::drawPoints({*p}, colour, 8.0f, GL::Space::World, typeName());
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
            const double d0 = distance(l->start()), d1 = distance(l->end());
            if (std::min(d0, d1) > kPlaneTolerance || std::max(d0, d1) < -kPlaneTolerance)
                continue;
            GL::Backend::drawLines({l->start(), l->end()}, colour, 2.0f, GL::PrimitiveKind::Lines,
                                   GL::Space::World, typeName());
        }
    }
}

}  // namespace Quarvex
