#pragma once

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quarvex::ImagingDetail {

/// Puts new frames (pixels with their descriptor, and poses) into a set: a new set with the
/// input's name, modality, properties and components when `createNew`, else the input itself.
/// Returns the new set (null when working in place).
inline std::unique_ptr<SharedImageSet> deliverFrames(SharedImageSet &input,
                                                     std::vector<std::unique_ptr<MemImage>> mems,
                                                     const std::vector<Eigen::Matrix4d> &matrices,
                                                     bool createNew)
{
    if (createNew) {
        auto result = input.clone(SharedImageSet::StructureOnly);
        for (size_t i = 0; i < mems.size(); ++i)
            result->add(std::make_shared<SharedImage>(std::move(mems[i]), matrices[i]));
        result->selection().setFocus(input.selection().focus());
        return result;
    }
    for (size_t i = 0; i < mems.size(); ++i) {
        SharedImage &frame = *input.get(int(i));
        const bool resized
            = !frame.descriptor().isApprox(mems[i]->descriptor(), ImageDescriptor::CompareSize);
        frame.update(std::move(mems[i]));
        if (resized)
            frame.setMask(nullptr);  // a mask is built for the old size
        if (!frame.matrix().isApprox(matrices[i]))
            input.setMatrix(matrices[i], int(i));
    }
    return nullptr;
}

}  // namespace Quarvex::ImagingDetail
