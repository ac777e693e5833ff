/*
 * Holds a layer's label map, owned or borrowed, and derives from its pixels which frames carry
 * labels. The flags change in two ways: setHasData() also updates the label map's frame
 * information, while the refresh of all frames and clearLabels() write the flags directly and
 * signal once for the whole map. The methods that rewrite labels end by moving the data timestamp
 * on, which is how a save notices the layer.
 */
#include "dataset/DataSetPixelwiseData.h"

#include "dataset/FrameInfoDataComponent.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QFile>
#include <QFileInfo>

namespace Quarvex {

namespace {

// Labels are unsigned, so a minimum and maximum of 0 mean that every pixel is 0. A single pixel
// with label 3 gives 0 and 3, and the frame counts as labelled.
bool isEmptyFrame(const HistogramDataComponent &histogram, int frame)
{
    const auto [minimum, maximum] = histogram.minmax(frame);
    return minimum == 0.0 && maximum == 0.0;
}

}  // namespace

DataSet::PixelwiseData::PixelwiseData(DataSet *owner, DataDescriptor::PixelwiseData *record)
    : TypeSpecificData(owner, record)
{
}

DataSet::PixelwiseData::~PixelwiseData() = default;

void DataSet::PixelwiseData::setLabelMap(std::unique_ptr<SharedImageSet> labelMap)
{
    m_labelMap = MaybeOwned<SharedImageSet>::owning(std::move(labelMap));
}

void DataSet::PixelwiseData::borrowLabelMap(SharedImageSet *labelMap)
{
    m_labelMap = MaybeOwned<SharedImageSet>::borrowing(labelMap);
}

void DataSet::PixelwiseData::releaseLabelMap()
{
    // The host that handed the label map in still owns it; a map made here is deleted here.
    if (!m_labelMap.owns())
        m_labelMap.letGo();
}

void DataSet::PixelwiseData::setHasData(uint64_t frame, bool hasData, bool propagated)
{
    // The flag is set even without a label map; only the frame information below needs one.
    TypeSpecificData::setHasData(frame, hasData, false);
    if (!m_labelMap)
        return;
    auto *frameInfo = m_labelMap->components().getOrCreate<FrameInfoDataComponent>();
    if (hasData)
        frameInfo->addFrame(frame, propagated ? FrameInfoDataComponent::Propagated
                                              : FrameInfoDataComponent::Annotated);
    else
        frameInfo->removeFrame(frame);
}

void DataSet::PixelwiseData::refreshFlagsByHistogram(int frame)
{
    if (!m_labelMap || frame < 0 || frame >= m_labelMap->size())
        return;
    const auto *histogram
        = m_labelMap->components().getOrCreate<HistogramDataComponent>(m_labelMap.get());
    // Propagated is passed as false, so a frame found to hold labels is recorded as annotated.
    setHasData(uint64_t(frame), !isEmptyFrame(*histogram, frame), false);
}

void DataSet::PixelwiseData::refreshFlagsByHistogram()
{
    if (!m_labelMap)
        return;
    const auto *histogram
        = m_labelMap->components().getOrCreate<HistogramDataComponent>(m_labelMap.get());
    bool changed = false;
    // Stops at the shorter of the two: with 12 label frames and 10 flags, frames 0 to 9 are
    // visited.
    for (int frame = 0; frame < m_labelMap->size() && size_t(frame) < flags().size(); ++frame) {
        const bool hasData = !isEmptyFrame(*histogram, frame);
        if (flags()[size_t(frame)] != hasData) {
            flags()[size_t(frame)] = hasData;
            changed = true;
        }
    }
    // One signal for the whole pass, and none when each flag was right already.
    if (changed)
        signalHasDataChanged();
}

bool DataSet::PixelwiseData::setLabels(const SharedImageSet &other)
{
    const SharedImageSet *image = owner().image();
    // The new labels are checked against the image, not against the current label map, and before
    // the first frame is written, so a refusal leaves the layer untouched.
    if (!m_labelMap || !image || Seg::isCompatibleLabelMap(*image, other, false) != Seg::Valid)
        return false;
    const SharedImage *focus = image->get(-1);
    for (int frame = 0; frame < other.size(); ++frame) {
        SharedImage *target = m_labelMap->get(frame);
        target->update(*other.get(frame));
        // The spacing comes from the image, not from `other`, and the same image frame supplies it
        // for every label frame.
        target->setSpacing(focus->descriptor().spacing, focus->descriptor().isMetric);
    }
    refreshFlagsByHistogram();
    incrementDataTimestamp();
    return true;
}

void DataSet::PixelwiseData::clearLabels()
{
    if (!m_labelMap)
        return;
    for (int frame = 0; frame < m_labelMap->size(); ++frame) {
        SharedImage *target = m_labelMap->get(frame);
        if (auto *pixels = target->mem()->as<unsigned char>())
            pixels->fill(0);
        target->setDirtyMem();
    }
    std::fill(flags().begin(), flags().end(), false);
    signalHasDataChanged();
    incrementDataTimestamp();
}

std::unique_ptr<QImage> DataSet::PixelwiseData::getThumbnail() const
{
    // The flags decide here, not the pixels.
    if (!m_labelMap || !hasAnyData())
        return nullptr;
    return owner().descriptor().project().storage().files().renderThumbnail(*m_labelMap,
                                                                            kLabelThumbnailSize);
}

}  // namespace Quarvex
