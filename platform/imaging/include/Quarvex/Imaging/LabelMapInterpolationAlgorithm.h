#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

namespace Quarvex {

class SharedImageSet;

/// Shape-based interpolation of a mask along z: between two slices that hold mask voxels with
/// only empty slices between them, each empty slice takes the blend of the two slices' signed
/// distance maps (in-plane, in millimetres), weighted by its position between them, and holds
/// the mask where the blend is below zero. Slices that hold mask voxels are kept as they are;
/// nothing is added before the first or after the last of them. Every frame is interpolated on
/// its own. Input: 8-bit single-channel frames, non-zero inside. Output: one image set with the
/// input's layout holding 1 inside and 0 outside.
class LabelMapInterpolationAlgorithm : public Algorithm
{
public:
    /// `input` is not owned and must outlive the algorithm.
    explicit LabelMapInterpolationAlgorithm(const SharedImageSet *input);
    ~LabelMapInterpolationAlgorithm() override;

    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

private:
    const SharedImageSet *m_input;
};

}  // namespace Quarvex
