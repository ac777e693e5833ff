/*
 * Pairs an image with a label map for the segmentation panel. createCompatible() finds out which
 * selected set plays which role and passes them on in that order; the constructor then makes a
 * label map if none was given, links the two and fills in label configurations.
 */
#include "plugin/SegmentationPanelAlgorithm.h"

#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/LinkSelection.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

namespace Quarvex {

SegmentationPanelAlgorithm::SegmentationPanelAlgorithm() = default;

SegmentationPanelAlgorithm::SegmentationPanelAlgorithm(SharedImageSet &image,
                                                       SharedImageSet *labelMap)
    : m_image(&image)
    , m_labelMap(labelMap)
{
    if (!m_labelMap) {
        // Owned by nobody while the panel is open; its teardown hands it on or deletes it.
        m_labelMap = Seg::createCompatibleLabelMap(image).release();
        m_labelMapCreated = true;
    }
    m_linkSelection
        = std::make_unique<LinkSelection>(std::vector<SharedImageSet *>{m_labelMap, m_image});
    // Labels that are already configured keep their settings: a map with labels 1 and 2 gets
    // defaults for 0 and 3 to 9.
    auto *labels = m_labelMap->components().getOrCreate<LabelDataComponent>(m_labelMap);
    for (int value = 0; value <= 9; ++value)
        if (!labels->hasLabel(value))
            labels->setDefaultLabelConfig(value);
    Seg::ensureCompatibleLabelMap(image, *m_labelMap);
}

SegmentationPanelAlgorithm::~SegmentationPanelAlgorithm() = default;

bool SegmentationPanelAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const std::vector<SharedImageSet *> images = data.getImages();
    // A difference in the counts means that the selection also holds data that are not image sets.
    if (int(images.size()) != data.size())
        return false;
    if (images.size() == 1) {
        SharedImageSet *image = images[0];
        if (image->size() < 1 || image->modality() == Data::Modality::Label)
            return false;
        if (out)
            *out = new SegmentationPanelAlgorithm(*image, nullptr);
        return true;
    }
    if (images.size() != 2)
        return false;
    SharedImageSet *a = images[0];
    SharedImageSet *b = images[1];
    if (a->size() != b->size())
        return false;
    // Frames are compared pair by pair; the equal sizes checked above make index i valid in both
    // sets.
    for (int i = 0; i < a->size(); ++i)
        if (!Image::compatible(*a->get(i), *b->get(i), true, false, true))
            return false;
    const bool aIsLabels = a->modality() == Data::Modality::Label;
    const bool bIsLabels = b->modality() == Data::Modality::Label;
    // Exactly one of the two must be a label map, so two plain images are refused just as two
    // label maps are.
    if (aIsLabels == bIsLabels)
        return false;
    SharedImageSet *labels = aIsLabels ? a : b;
    SharedImageSet *image = aIsLabels ? b : a;
    // The pixel type can be checked only now that the label map is known, since the image may have
    // another one.
    const SharedImage *current = labels->get();
    if (!current || current->descriptor().pixelType != PixelType::UInt8)
        return false;
    if (out)
        *out = new SegmentationPanelAlgorithm(*image, labels);
    return true;
}

}  // namespace Quarvex
