#include "tools/framework/AnnotationActionSharedState.h"

#include "tools/framework/AnnotationAction.h"

#include <Quarvex/Core/Properties.h>

#include <algorithm>

namespace Quarvex {
namespace {

/// The selection a layer starts with: the first label after the background when there is one.
std::vector<uint64_t> defaultActive(std::size_t labelCount)
{
    return {labelCount > 1 ? 1u : 0u};
}

/// Keeps only positions of the label list; falls back to the default when none is left.
void dropPositionsBeyond(std::vector<uint64_t> &active, std::size_t labelCount)
{
    active.erase(std::remove_if(active.begin(), active.end(),
                                [labelCount](uint64_t p) { return p >= labelCount; }),
                 active.end());
}

}  // namespace

void AnnotationActionSharedState::Undo::recordUndoLevel(const std::string &name,
                                                        std::vector<std::size_t> frames) const
{
    if (undoAction)
        undoAction->recordUndoLevel(name, std::move(frames));
}

void AnnotationActionSharedState::Undo::previous() const
{
    if (undoAction)
        undoAction->previous();
}

void AnnotationActionSharedState::Undo::next() const
{
    if (undoAction)
        undoAction->next();
}

std::array<bool, 256> AnnotationActionSharedState::LabelMapSettings::lockedLabels() const
{
    std::array<bool, 256> mask{};
    if (!layer)
        return mask;
    const auto &types = layer->types();
    for (std::size_t i = 0; i < locked.size() && i < types.size(); ++i)
        if (locked[i])
            mask[types[i].value] = true;
    return mask;
}

void AnnotationActionSharedState::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("radius", brush.radius);
    p->setParam("adaptiveness", brush.adaptiveness);
    p->setParam("linkViews", brush.linkViews);
    p->setParam("only2D", brush.only2D);
    p->setParam("sampleOnPath", brush.sampleOnPath);
    p->setParam("filter", brush.filter);
    p->setParam("imageFilterLevel", brush.imageFilterLevel);
    p->setParam("active", labelMap.active);
    p->setParam("locked", labelMap.locked);
    p->setParam("visible", labelMap.visible);
    p->setParam("globalVisibility2D", labelMap.globalVisibility2D);
    p->setParam("globalOpacity2D", labelMap.globalOpacity2D);
    p->setParam("globalVisibility3D", labelMap.globalVisibility3D);
    p->setParam("globalOpacity3D", labelMap.globalOpacity3D);
    p->setParam("preferredAlgorithmType", preferredAlgorithmType.toStdString());
}

void AnnotationActionSharedState::configure(const Properties *p)
{
    if (!p)
        return;
    p->param("radius", brush.radius);
    p->param("adaptiveness", brush.adaptiveness);
    p->param("linkViews", brush.linkViews);
    p->param("only2D", brush.only2D);
    p->param("sampleOnPath", brush.sampleOnPath);
    p->param("filter", brush.filter);
    p->param("imageFilterLevel", brush.imageFilterLevel);
    brush.changed.emitSignal(true);

    p->param("active", labelMap.active);
    // Stored positions may belong to a layer with more labels than the active one has now.
    if (labelMap.layer) {
        const std::size_t n = labelMap.layer->types().size();
        if (!labelMap.active.empty()) {
            dropPositionsBeyond(labelMap.active, n);
            if (labelMap.active.empty())
                labelMap.active = defaultActive(n);
        }
    }
    std::vector<bool> locked;
    if (p->param("locked", locked) && locked.size() == labelMap.locked.size())
        labelMap.locked = locked;
    std::vector<bool> visible;
    if (p->param("visible", visible) && visible.size() == labelMap.visible.size()) {
        labelMap.visible = visible;
        if (!labelMap.visible.empty())
            labelMap.visible[0] = false;
    }
    p->param("globalVisibility2D", labelMap.globalVisibility2D);
    p->param("globalOpacity2D", labelMap.globalOpacity2D);
    p->param("globalVisibility3D", labelMap.globalVisibility3D);
    p->param("globalOpacity3D", labelMap.globalOpacity3D);
    labelMap.changed.emitSignal();

    std::string algorithmType;
    if (p->param("preferredAlgorithmType", algorithmType))
        preferredAlgorithmType = QString::fromStdString(algorithmType);
}

void AnnotationActionSharedState::synchronizeLayer(const Project &project)
{
    const Project::PixelwiseLayer *layer = project.pixelwise();
    if (!layer) {
        labelMap.layer = nullptr;
        labelMap.locked.clear();
        labelMap.visible.clear();
        labelMap.active.clear();
        labelMap.layerIndex.reset();
        labelMap.changed.emitSignal();
        return;
    }
    const std::size_t n = layer->types().size();
    labelMap.layer = layer;
    labelMap.layerIndex = project.activePixelwiseIndex();
    labelMap.locked.assign(n, false);
    labelMap.visible.assign(n, true);
    if (!labelMap.visible.empty())
        labelMap.visible[0] = false;
    dropPositionsBeyond(labelMap.active, n);
    if (labelMap.active.empty())
        labelMap.active = defaultActive(n);
    labelMap.changed.emitSignal();
}

}  // namespace Quarvex
