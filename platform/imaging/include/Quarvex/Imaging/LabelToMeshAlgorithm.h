#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>

namespace Quarvex {

class SharedImageSet;

/// Surface meshes of the focus frame of an unsigned 8-bit label map: one closed mesh per label
/// value present (ascending), in world millimetres, named after the label (its name in the
/// LabelDataComponent, else "Label <value>"). Voxels at the image border are closed off.
class LabelToMeshAlgorithm : public Algorithm
{
public:
    /// `labelMap` is not owned and must outlive the algorithm.
    explicit LabelToMeshAlgorithm(SharedImageSet *labelMap);
    ~LabelToMeshAlgorithm() override;

    /// One single-channel unsigned 8-bit image set.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    /// Relaxes the voxel staircase of the surfaces (volume-preserving smoothing).
    Parameter<bool> smooth{"smooth", false, this};

private:
    SharedImageSet *m_labelMap;
};

}  // namespace Quarvex
