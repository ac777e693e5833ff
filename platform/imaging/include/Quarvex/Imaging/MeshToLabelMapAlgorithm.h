#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

#include <cstdint>

namespace Quarvex {

class Mesh;
class SharedImageSet;

/// Turns a closed triangle surface into a label map on an image's grid: a voxel whose centre
/// lies inside the surface gets the inside value, every other voxel the outside value. Inside is
/// decided by the parity of the surface crossings of a ray along each row of voxels, so the
/// surface must be closed (its orientation does not matter). The output is one new 8-bit label
/// map with one frame per frame of the image, each with that frame's pose.
class MeshToLabelMapAlgorithm : public Algorithm
{
public:
    /// Neither is owned; both must outlive the algorithm.
    MeshToLabelMapAlgorithm(const Mesh *mesh, const SharedImageSet *image);
    ~MeshToLabelMapAlgorithm() override;

    /// The values written inside and outside the surface (1 and 0 unless set).
    void setValues(uint8_t inside, uint8_t outside)
    {
        m_inside = inside;
        m_outside = outside;
    }

    void compute() override;

private:
    const Mesh *m_mesh;
    const SharedImageSet *m_image;
    uint8_t m_inside = 1;
    uint8_t m_outside = 0;
};

}  // namespace Quarvex
