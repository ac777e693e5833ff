#pragma once

#include <Quarvex/Data/SharedImageSet.h>

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace Quarvex::ImagingDetail {

/// Rounds and clamps to T's range for integer T; NaN becomes 0.
template <class T> T toElement(double value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        if (std::isnan(value))
            return T(0);
        const double lo = double(std::numeric_limits<T>::lowest());
        const double hi = double(std::numeric_limits<T>::max());
        return T(std::fmin(std::fmax(std::round(value), lo), hi));
    }
}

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
