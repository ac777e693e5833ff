/*
 * Holds settings that tools share: brush parameters, label selection with locks and visibility,
 * the undo link and the frame marker. synchronizeLayer() fits the label state to the project's
 * layer, and configure() can then restore stored values over it. That order matters:
 * synchronizeLayer() resets locks and visibility, and configure() takes stored ones only when
 * their count equals that of the current lists. Label positions index the layer's type list, with
 * the background at 0. Listeners learn of changes through the `changed` signals.
 */
#include "tools/framework/AnnotationActionSharedState.h"

#include "tools/framework/AnnotationAction.h"

#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <initializer_list>

namespace Quarvex {
namespace {

/// The selection a layer starts with: the first label after the background when there is one.
std::vector<uint64_t> defaultActive(std::size_t labelCount)
{
    // Three labels give {1}, a single one gives {0}. An empty type list also gives {0}, which
    // activeLabel() turns down by its range check.
    return {labelCount > 1 ? 1u : 0u};
}

/// Keeps only positions of the label list; falls back to the default when none is left.
void dropPositionsBeyond(std::vector<uint64_t> &active, std::size_t labelCount)
{
    // With five labels, {1, 4, 7} becomes {1, 4}. The list may end up empty here; configure() and
    // synchronizeLayer() then put in defaultActive().
    active.erase(std::remove_if(active.begin(), active.end(),
                                [labelCount](uint64_t p) { return p >= labelCount; }),
                 active.end());
}

}  // namespace

void AnnotationActionSharedState::Undo::recordUndoLevel(const std::string &name,
                                                        std::vector<std::size_t> frames) const
{
    // Without a linked undo tool this does nothing, so callers need not check for one first.
    if (undoAction)
        undoAction->recordUndoLevel(name, std::move(frames));
}

void AnnotationActionSharedState::Undo::recordUndoLevel(const std::string &name,
                                                        std::vector<std::size_t> frames,
                                                        std::size_t layerIndex) const
{
    if (undoAction)
        undoAction->recordLayerUndoLevel(name, std::move(frames), layerIndex);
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

AnnotationActionSharedState::BrushSettings::BrushSettings()
{
    // The connected lambdas hold `this`, so the settings must stay at one address while the fields
    // can signal. `all` is true for only2D and false for the other fields.
    const auto announce = [this](bool all) {
        if (!m_configuring)
            changed.emitSignal(all);
    };
    for (ParameterBase *field : std::initializer_list<ParameterBase *>{
             &radius, &adaptiveness, &linkViews, &sampleOnPath, &filter, &imageFilterLevel})
        field->signalValueChanged.connect([announce] { announce(false); });
    only2D.signalValueChanged.connect([announce] { announce(true); });
}

void AnnotationActionSharedState::BrushSettings::configure(const Properties &p)
{
    // Holds back the signals of the single fields, so that listeners get one changed(true) after
    // the last field has its new value.
    m_configuring = true;
    for (ParameterBase *field :
         std::initializer_list<ParameterBase *>{&radius, &adaptiveness, &linkViews, &only2D,
                                                &sampleOnPath, &filter, &imageFilterLevel})
        field->readFrom(p);
    m_configuring = false;
    changed.emitSignal(true);
}

const Project::PixelwiseLabelType *AnnotationActionSharedState::LabelMapSettings::activeLabel(
    const Project::PixelwiseLabelType *blankOverride) const
{
    if (layers.empty() || !layer || active.empty())
        return nullptr;
    // Only the first selected position counts: {3, 1} yields the type at position 3. The returned
    // pointer refers to the layer's own list or to the caller's override and must not outlive it.
    const uint64_t position = active.front();
    if (position >= layer->types().size())
        return nullptr;
    if (position == 0 && blankOverride)
        return blankOverride;
    return &layer->types()[position];
}

bool AnnotationActionSharedState::LabelMapSettings::labelKey(const KeyOptions &options,
                                                             quint32 scanCode,
                                                             Qt::KeyboardModifiers modifiers,
                                                             bool autoRepeat)
{
    if (autoRepeat || !layer)
        return false;
    std::size_t position = 0;
    // Codes 10 to 18 map to positions 1 to 9, so 12 means position 3; 19 and 49 both leave
    // position 0.
    if (scanCode >= 10 && scanCode <= 18)
        position = scanCode - 9;
    else if (scanCode != 19 && scanCode != 49)
        return false;
    // A recognised key whose label is hidden or absent still returns true, but changes nothing and
    // sends no signal.
    if ((position == 0 && options.hideBackground) || position >= layer->types().size())
        return true;
    if (options.allowSelection && modifiers == Qt::NoModifier) {
        if (!options.multiSelection) {
            active = {position};
        } else {
            // The key toggles its position: {1, 2} with position 2 becomes {1}. Additions go to
            // the back, which leaves an existing front, the one activeLabel() reads, in place.
            const auto found = std::find(active.begin(), active.end(), position);
            if (found != active.end())
                active.erase(found);
            else
                active.push_back(position);
        }
    }
    if (options.showLock && modifiers == Qt::ShiftModifier && position < locked.size())
        locked[position] = !locked[position];
    changed.emitSignal();
    return true;
}

std::array<bool, 256> AnnotationActionSharedState::LabelMapSettings::lockedLabels() const
{
    std::array<bool, 256> mask{};
    if (!layer)
        return mask;
    const auto &types = layer->types();
    // The mask is indexed by label value, not by position: a lock at position 2 whose type has
    // value 7 sets mask[7].
    for (std::size_t i = 0; i < locked.size() && i < types.size(); ++i)
        if (locked[i])
            mask[types[i].value] = true;
    return mask;
}

void AnnotationActionSharedState::configuration(Properties *p) const
{
    if (!p)
        return;
    for (const ParameterBase *field : std::initializer_list<const ParameterBase *>{
             &brush.radius, &brush.adaptiveness, &brush.linkViews, &brush.only2D,
             &brush.sampleOnPath, &brush.filter, &brush.imageFilterLevel})
        field->writeTo(*p);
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
    brush.configure(*p);

    p->param("active", labelMap.active);
    // Stored positions may belong to a layer with more labels than the active one has now.
    if (labelMap.layer) {
        const std::size_t n = labelMap.layer->types().size();
        // A selection that is already empty stays empty; only one emptied by the range check gets
        // the default. With three labels, {5} becomes {1}.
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
        // The background's flag stays off whatever was stored, as in synchronizeLayer().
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
    // Locks and visibility start afresh on each call, while the selection carries over as far as
    // its positions exist in the layer: {2, 6} with four labels becomes {2}.
    labelMap.locked.assign(n, false);
    labelMap.visible.assign(n, true);
    if (!labelMap.visible.empty())
        labelMap.visible[0] = false;
    dropPositionsBeyond(labelMap.active, n);
    if (labelMap.active.empty())
        labelMap.active = defaultActive(n);
    labelMap.changed.emitSignal();
}

ToolDisplayState::LabelDisplay AnnotationActionSharedState::labelDisplay() const
{
    // Values go in by position, both visibilities before both opacities, which differs from the
    // order used in configuration().
    return {labelMap.globalVisibility2D, labelMap.globalVisibility3D, labelMap.globalOpacity2D,
            labelMap.globalOpacity3D, labelMap.visible};
}

std::optional<std::pair<bool, QColor>> AnnotationActionSharedState::frameMark(int frame) const
{
    if (!frameMarker)
        return std::nullopt;
    return frameMarker(frame);
}

}  // namespace Quarvex
