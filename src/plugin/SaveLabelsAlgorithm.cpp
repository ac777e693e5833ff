/*
 * Accepts a single image set and prepares the saving of a label map that fits it. Creation stores
 * the selection and builds the test for fitting label maps, while the target path enters and
 * leaves through the two configuration methods. Both accept null properties and then do nothing.
 */
#include "plugin/SaveLabelsAlgorithm.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

bool SaveLabelsAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (data.size() != 1 || data.getImages().size() != 1)
        return false;
    if (!out)
        return true;
    auto *algorithm = new SaveLabelsAlgorithm;
    SharedImageSet *selected = data.getImages()[0];
    algorithm->m_image = selected;
    if (const SharedImage *current = selected->img(-1)) {
        const ImageDescriptor d = current->descriptor();
        const int frames = selected->size();
        // Size and number of images are captured by value, so the test keeps to the selection as
        // it was at creation: after 512 x 512 with 60 slices, a label map with 59 slices fails.
        algorithm->m_test = [d, frames](const SharedImageSet &set) {
            const SharedImage *image = set.img(-1);
            if (!image || set.modality() != Data::Modality::Label || set.size() != frames)
                return false;
            const ImageDescriptor &other = image->descriptor();
            return other.pixelType == PixelType::UInt8 && other.channels == 1
                   && other.width == d.width && other.height == d.height
                   && other.slices == d.slices;
        };
    }
    *out = algorithm;
    return true;
}

void SaveLabelsAlgorithm::configure(const Properties *p)
{
    if (p)
        p->param("labelsPath", m_labelsPath);
}

void SaveLabelsAlgorithm::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("labelsPath", m_labelsPath);
    p->setParamAttribute("labelsPath", "setting", "10");
}

}  // namespace Quarvex
