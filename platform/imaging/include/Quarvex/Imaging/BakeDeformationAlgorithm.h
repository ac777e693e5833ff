#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

namespace Quarvex {

class SharedImageSet;

/// Resamples every frame of an image set through the deformation attached to it, on the frame's
/// own grid: output(x) = input(apply(x)), nearest neighbour or trilinear (voxels whose source
/// lies outside the frame are 0). Frames without a deformation are copied. The output is one new
/// set with the input's name, modality, properties and components and no deformations; the
/// input is left as it was.
class BakeDeformationAlgorithm : public Algorithm
{
public:
    /// `input` is not owned and must outlive the algorithm; a reference grid is not offered
    /// (null is the only value accepted).
    explicit BakeDeformationAlgorithm(SharedImageSet *input, SharedImageSet *reference = nullptr);
    ~BakeDeformationAlgorithm() override;

    void compute() override;

    void setNearestInterpolation(bool nearest) { m_nearest.setValue(nearest); }
    /// Growing the grid to hold the whole deformed image is not offered: the output always
    /// keeps the input's grid, whatever is set here.
    void setAdjustSize(bool adjust) { m_adjustSize.setValue(adjust); }

private:
    SharedImageSet *m_input;
    SharedImageSet *m_reference;
    Parameter<bool> m_nearest{"nearestInterpolation", false, this};
    Parameter<bool> m_adjustSize{"adjustSize", false, this};
};

}  // namespace Quarvex
