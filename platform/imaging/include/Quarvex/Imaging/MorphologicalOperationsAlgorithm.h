#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

namespace Quarvex {

class SharedImageSet;

/// Grey-level dilation, erosion, opening and closing with a ball of radius 1..5 voxels (a disc on
/// 2D images), on every frame and channel; voxels outside the image do not take part.
class MorphologicalOperationsAlgorithm : public Algorithm
{
public:
    enum OperationMode : int { Dilation = 0, Erosion = 1, Opening = 2, Closing = 3 };

    /// `input` is not owned and must outlive the algorithm.
    explicit MorphologicalOperationsAlgorithm(SharedImageSet *input);
    ~MorphologicalOperationsAlgorithm() override;

    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    /// True: the input's pixels change; false: the result is a new set in the output.
    void setInPlace(bool inPlace) { m_inPlace.setValue(inPlace); }
    void setOpMode(OperationMode mode) { m_mode.setValue(int(mode)); }
    /// Ball radius in voxels, 1..5.
    void setOpSize(int size) { m_size.setValue(size); }

private:
    SharedImageSet *m_input;
    Parameter<bool> m_inPlace{"inPlace", false, this};
    Parameter<int> m_mode{"opMode", Dilation, this};
    Parameter<int> m_size{"opSize", 1, this};
};

}  // namespace Quarvex
