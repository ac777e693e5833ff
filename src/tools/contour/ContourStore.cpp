/*
 * Gives the contour tool one place to reach the label map, its contours, the labels and the picked
 * contour of the current dataset. What is found through the context is not kept: the getters
 * follow its pointers anew and answer null, 0 or a plain default where a link is absent.
 * writeFrame() derives a frame's pixels from the stored contours, so the storage must be changed
 * first, while clearPixels() works from a list handed in.
 */
#include "tools/contour/ContourStore.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/contour/ContourRaster.h"
#include "tools/contour/InstanceImage.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolContext.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex {

namespace {
const char *const kStoreCategory = "DrawContourAction";
}  // namespace

ContourStore::ContourStore(const ToolContext &context, Contouring::InstanceImage &instanceImage)
    : m_context(context)
    , m_instanceImage(instanceImage)
{
}

void ContourStore::setImageKind(bool multiFrame, bool is3D)
{
    m_multiFrame = multiFrame;
    m_is3D = is3D;
}

SharedImageSet *ContourStore::labelMap() const
{
    DataSet::PixelwiseData *layer = m_context.dataSet ? m_context.dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap() : nullptr;
}

Seg::ContoursStorageComponent *ContourStore::contours() const
{
    SharedImageSet *set = labelMap();
    return set ? set->components().get<Seg::ContoursStorageComponent>() : nullptr;
}

int ContourStore::focusFrame() const
{
    const DataSet *dataSet = m_context.dataSet;
    // A negative focus becomes 0, and 0 is also the answer without a dataset or image, so the
    // result does not prove that such a frame exists.
    return dataSet && dataSet->image() ? std::max(0, dataSet->image()->selection().focus()) : 0;
}

const Project::PixelwiseLabelType *ContourStore::activeLabel() const
{
    return m_context.sharedState ? m_context.sharedState->labelMap.activeLabel() : nullptr;
}

const Project::PixelwiseLabelType *ContourStore::labelOfValue(int value) const
{
    const Project *project = m_context.project;
    if (!project || !project->pixelwise())
        return nullptr;
    for (const auto &t : project->pixelwise()->types())
        if (t.value == value)
            return &t;
    return nullptr;
}

std::string ContourStore::labelName(int value) const
{
    const Project::PixelwiseLabelType *label = labelOfValue(value);
    return label ? label->name.toStdString() : "Label " + std::to_string(value);
}

std::array<bool, 256> ContourStore::lockedLabels() const
{
    return m_context.sharedState ? m_context.sharedState->labelMap.lockedLabels()
                                 : std::array<bool, 256>{};
}

Seg::Contour *ContourStore::selectedContour() const
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!m_picked || !storage)
        return nullptr;
    // The pick is a frame and an index, so an index past the end gives null. The pointer returned
    // goes into a vector: it must not be held across adding to or removing from that frame's list.
    std::vector<Seg::Contour> &list = storage->contours(m_picked->frame);
    if (m_picked->index < 0 || m_picked->index >= int(list.size()))
        return nullptr;
    return &list[std::size_t(m_picked->index)];
}

std::string ContourStore::contourName(const Seg::Contour &contour, int frame) const
{
    int same = 0;
    if (const Seg::ContoursStorageComponent *storage = contours())
        for (const Seg::Contour &c : storage->contours(frame))
            same += c.label == contour.label;
    // With two contours of a label named "Liver" on the frame the name is "Liver 3". A contour
    // already stored counts itself, so the name is to be asked for before adding it.
    return labelName(contour.label) + " " + std::to_string(same + 1);
}

void ContourStore::writeFrame(int frame)
{
    SharedImageSet *labels = labelMap();
    const Seg::ContoursStorageComponent *storage = contours();
    DataSet *dataSet = m_context.dataSet;
    // dataSet needs no null test of its own, as a label map is only found through a dataset.
    if (m_is3D || !labels || !storage || !dataSet->image())
        return;
    ContourRaster::writeFrame(*labels, frame, storage->contours(frame), *dataSet->image(),
                              lockedLabels());
    m_instanceImage.requestUpdate({frame});
}

void ContourStore::clearPixels(const std::vector<Seg::Contour> &list, int frame)
{
    SharedImageSet *labels = labelMap();
    DataSet *dataSet = m_context.dataSet;
    if (m_is3D || !labels || !dataSet->image())
        return;
    ContourRaster::removePixels(*labels, frame, list, *dataSet->image(), lockedLabels());
}

bool ContourStore::removePicked()
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!m_picked) {
        m_undos.clear();
        return false;
    }
    // A failed removal is only logged; the pick is dropped and true returned all the same.
    if (storage && !storage->remove(m_picked->frame, m_picked->index))
        QVX_LOG_ERROR(kStoreCategory, "Error in removal.");
    // Once the contour is gone, the old index could name a different one.
    m_picked.reset();
    if (DataSet::PixelwiseData *layer
        = m_context.dataSet ? m_context.dataSet->pixelwise() : nullptr)
        layer->incrementDataTimestamp();
    m_undos.clear();
    return true;
}

}  // namespace Quarvex
