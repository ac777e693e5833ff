#pragma once

#include <memory>

namespace Quarvex {

/// Voxel mask of an image; one object may be shared by every frame of a set.
class Mask
{
public:
    virtual ~Mask();
    /// True when voxel (x, y, z) lies inside the mask.
    virtual bool contains(int x, int y, int z) const = 0;
    virtual std::unique_ptr<Mask> clone() const = 0;
};

}  // namespace Quarvex
