/*
 * Answers a tool's compatibility questions from its identity row and passes page events to its
 * logic. The helpers each read a ToolLayers value against a different source: the layers a project
 * has, its active layers, or a set of annotation kinds. The public checks pick the row's field and
 * the helper that fits it.
 */
#include "tools/framework/ToolLogic.h"

#include "dataset/DataSet.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QEvent>

namespace Quarvex {

namespace {

// Asks whether such layers exist at all; hasActiveLayer() asks whether one is currently active.
bool hasLayers(const Project &project, ToolLayers layers)
{
    switch (layers) {
    case ToolLayers::Any:
        return true;
    case ToolLayers::LabelMaps:
        return !project.pixelwiseLayers().empty();
    case ToolLayers::Annotations:
        return !project.geometricAnnotationLayers().empty();
    case ToolLayers::LabelMapsOrAnnotations:
        return !project.pixelwiseLayers().empty() || !project.geometricAnnotationLayers().empty();
    }
    // Reached only by a value outside the enumerators, which matches nothing.
    return false;
}

bool hasActiveLayer(const Project &project, ToolLayers layers)
{
    switch (layers) {
    case ToolLayers::Any:
        return true;
    case ToolLayers::LabelMaps:
        return project.pixelwise() != nullptr;
    case ToolLayers::Annotations:
        return project.geometricAnnotations() != nullptr;
    case ToolLayers::LabelMapsOrAnnotations:
        return project.pixelwise() != nullptr || project.geometricAnnotations() != nullptr;
    }
    return false;
}

bool typesHold(const Flags<ProjectType> &types, ToolLayers layers)
{
    const bool labelMaps = types.testFlag(ProjectType::PixelwiseSegmentation);
    const bool annotations = types.testFlag(ProjectType::GeometricAnnotations);
    switch (layers) {
    case ToolLayers::Any:
        return true;
    case ToolLayers::LabelMaps:
        return labelMaps;
    case ToolLayers::Annotations:
        return annotations;
    case ToolLayers::LabelMapsOrAnnotations:
        return labelMaps || annotations;
    }
    return false;
}

}  // namespace

bool ToolLogic::isProjectCompatible() const
{
    const ToolCompatibility &c = m_identity.compatibility;
    const Project *p = project();
    // Without a project only a tool that asks for neither layers nor local storage fits.
    if (!p)
        return c.projectLayers == ToolLayers::Any && !c.localOnly;
    if (c.localOnly && p->type() != Project::Type::Local)
        return false;
    return hasLayers(*p, c.projectLayers);
}

// Judges a project by its kinds alone, so it does not look at the open project.
bool ToolLogic::isProjectCompatible(const Flags<ProjectType> &types, bool local) const
{
    const ToolCompatibility &c = m_identity.compatibility;
    return (local || !c.localOnly) && typesHold(types, c.projectLayers);
}

bool ToolLogic::areActiveLayersCompatible() const
{
    const ToolLayers layers = m_identity.compatibility.activeLayer;
    // `Any` is settled first, so such a tool passes even without a project.
    return layers == ToolLayers::Any || (project() && hasActiveLayer(*project(), layers));
}

bool ToolLogic::isDataSetCompatible(const DataSet &dataSet) const
{
    const ToolImages images = m_identity.compatibility.images;
    if (images == ToolImages::Any)
        return true;
    const SharedImageSet *image = dataSet.image();
    // A size of 1 suits One and 2 or more suits Several; an empty set or a missing image suits
    // neither.
    return image && (images == ToolImages::One ? image->size() == 1 : image->size() > 1);
}

bool deliverPageEvent(ToolLogic &logic, QEvent *event)
{
    if (!event)
        return false;
    const std::optional<ToolInput> input = ToolInput::fromEvent(*event);
    if (!input || !logic.input(*input))
        return false;
    // Accepted only after the logic used it, so an unused event keeps its state for other
    // handlers.
    event->accept();
    return true;
}

}  // namespace Quarvex
