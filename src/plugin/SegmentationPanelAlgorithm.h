#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

#include <memory>

namespace Quarvex {

class LinkSelection;
class SharedImageSet;

/// "Segmentation Toolbox": the application's tool panel on a host image (with a given or a new
/// label map). The work is the panel's; compute() does nothing.
class SegmentationPanelAlgorithm : public Algorithm
{
public:
    /// Without a label map a new one is made on the image's grid; label values 0 to 9 without a
    /// configuration get the default one.
    SegmentationPanelAlgorithm(SharedImageSet &image, SharedImageSet *labelMap);
    ~SegmentationPanelAlgorithm() override;

    /// One image set that is no label map and has frames, or an image with a label map of
    /// matching frames (unsigned 8 bit).
    static bool createCompatible(const DataList &data, Algorithm **out);
    void compute() override {}

    SharedImageSet *image() const { return m_image; }
    SharedImageSet *labelMap() const { return m_labelMap; }
    /// True when the algorithm made the label map; the panel's teardown decides its fate.
    bool labelMapCreated() const { return m_labelMapCreated; }

protected:
    /// For the project variant: image and label map come later.
    SegmentationPanelAlgorithm();

    SharedImageSet *m_image = nullptr;
    bool m_labelMapCreated = false;
    SharedImageSet *m_labelMap = nullptr;

private:
    std::unique_ptr<LinkSelection> m_linkSelection;
};

}  // namespace Quarvex
