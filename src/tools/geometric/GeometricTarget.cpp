/*
 * Looks up what the landmark and line modes work on, afresh at each call, by going from the
 * dataset to its image, its annotation layer and that layer's types. Where a link is missing,
 * layer() and the type lookups give null and frame() gives 0, so these can be asked before
 * anything is loaded. addAnnotation() and focusOrHold() act on the layer and use frame() to name
 * the list they mean.
 */
#include "tools/geometric/GeometricTarget.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/View.h>

#include <algorithm>

namespace Quarvex {

namespace {

// Static storage lets frameAnnotations() return a reference that outlives the call when there is
// no list to refer to.
const std::vector<GeometricAnnotation> &noAnnotations()
{
    static const std::vector<GeometricAnnotation> empty;
    return empty;
}

}  // namespace

QColor colorOf(const ProjectLayers::GeometricAnnotationType &type, double alpha)
{
    // Each channel is brought into 0 to 1, so 1.2 becomes 1.0. The type's own fourth component is
    // not used; the alpha comes from the caller.
    const Eigen::Vector4d c = type.color.cwiseMax(0.0).cwiseMin(1.0);
    return QColor::fromRgbF(c[0], c[1], c[2], alpha);
}

DataSet::GeometricAnnotationData *GeometricTarget::layer() const
{
    return dataSet && dataSet->image() ? dataSet->geometricAnnotations() : nullptr;
}

const std::vector<ProjectLayers::GeometricAnnotationType> *GeometricTarget::types() const
{
    const auto *l = layer();
    const auto *record = l ? l->descriptorData() : nullptr;
    return record && record->layer() ? &record->layer()->types() : nullptr;
}

const ProjectLayers::GeometricAnnotationType *GeometricTarget::typeAt(std::size_t type) const
{
    const auto *t = types();
    // activeType is a plain number kept apart from the layer, so the range is checked here: index
    // 3 with 3 types gives null.
    return t && type < t->size() ? &(*t)[type] : nullptr;
}

std::optional<GeometricAnnotationKind> GeometricTarget::activeKind() const
{
    const auto *t = typeAt(activeType);
    return t ? std::optional(t->kind) : std::nullopt;
}

bool GeometricTarget::singleSlice() const
{
    const SharedImage *image = dataSet && dataSet->image() ? dataSet->image()->img() : nullptr;
    return image && image->descriptor().slices <= 1 && image->descriptor().height > 1;
}

uint64_t GeometricTarget::frame() const
{
    const int f = dataSet && dataSet->image() ? dataSet->image()->selection().focus() : 0;
    // Clamped before the cast, since -1 made unsigned would be a huge frame index.
    return uint64_t(std::max(f, 0));
}

const std::vector<GeometricAnnotation> &GeometricTarget::frameAnnotations() const
{
    const auto *l = layer();
    const uint64_t f = frame();
    return l && f < l->data().size() ? l->data()[f] : noAnnotations();
}

std::vector<InteractiveViewAdapter> GeometricTarget::imageViews() const
{
    if (dataSet && dataSet->image())
        return display.dataViews(dataSet->image(), 0);
    return display.views();
}

GUI::View *GeometricTarget::viewOf(const GlView &view) const
{
    for (const InteractiveViewAdapter &v : display.views())
        if (v.view() && &v.view()->glView() == &view)
            return v.view();
    return nullptr;
}

void GeometricTarget::addAnnotation(decltype(GeometricAnnotation::geometry) geometry, bool focus)
{
    DataSet::GeometricAnnotationData *l = layer();
    if (!l)
        return;
    GeometricAnnotation a;
    a.type = activeType;
    a.geometry = std::move(geometry);
    const uint64_t f = frame();
    // The new annotation is where the user put it: its row is selected without moving the views.
    placing = true;
    l->add(f, a);
    placing = false;
    // Takes the new annotation to be the last of the list: with 3 entries, index 2 gets the focus.
    // The empty check keeps size() - 1 from wrapping round.
    if (focus && f < l->data().size() && !l->data()[f].empty())
        l->setFocus(f, l->data()[f].size() - 1);
}

bool GeometricTarget::focusOrHold(uint64_t index)
{
    // Needs a loaded layer. The modes pass an index picked from frameAnnotations(), which is empty
    // without one.
    DataSet::GeometricAnnotationData &l = *layer();
    const uint64_t f = frame();
    if (l.focus() == DataSet::GeometricAnnotationData::Focus(f, index))
        return true;
    l.setFocus(f, index);
    return false;
}

}  // namespace Quarvex
