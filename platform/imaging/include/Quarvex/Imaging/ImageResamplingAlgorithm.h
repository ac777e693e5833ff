#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <Eigen/Core>

namespace Quarvex {

class SharedImageSet;

/// Resamples every frame of an image set onto the grid of a reference set (its frame of the same
/// index, or its focus frame) or onto a new spacing or size that keeps the extent and pose.
/// Nearest neighbour for label maps, trilinear otherwise, unless set; voxels outside are 0.
class ImageResamplingAlgorithm : public Algorithm
{
public:
    /// How the target grid is chosen when there is no reference set.
    enum ResamplingMode : int { TargetSpacing = 0, TargetSize = 1 };
    enum Interpolation : int { Automatic = -1, Nearest = 0, Linear = 1 };

    /// `input` and `reference` are not owned and must outlive the algorithm.
    explicit ImageResamplingAlgorithm(SharedImageSet *input, SharedImageSet *reference = nullptr);
    ~ImageResamplingAlgorithm() override;

    /// One image set, or an image set and its reference.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    /// True: the result is a new set in the output; false: the input's frames are replaced.
    void setCreateNew(bool createNew) { m_createNew.setValue(createNew); }
    void setResamplingMode(int mode) { m_mode.setValue(mode); }
    void setTargetSpacing(const Eigen::Vector3d &spacing) { m_targetSpacing.setValue(spacing); }
    void setTargetSize(const Eigen::Vector3i &size) { m_targetSize.setValue(size); }
    void setInterpolation(int interpolation) { m_interpolation.setValue(interpolation); }

private:
    SharedImageSet *m_input;
    SharedImageSet *m_reference;
    Parameter<bool> m_createNew{"createNew", true, this};
    Parameter<int> m_mode{"resamplingMode", TargetSpacing, this};
    Parameter<Eigen::Vector3d> m_targetSpacing{"targetSpacing", Eigen::Vector3d(1, 1, 1), this};
    Parameter<Eigen::Vector3i> m_targetSize{"targetSize", Eigen::Vector3i(1, 1, 1), this};
    Parameter<int> m_interpolation{"interpolation", Automatic, this};
};

}  // namespace Quarvex
