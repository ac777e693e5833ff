#pragma once

namespace Quarvex {

/// A region of an image given as the number of pixels cut off at each end of each axis; all zero
/// means the whole image. The region of a W x H x D image is x in [lowX, W-1-highX], and so on.
struct RegionOfInterest
{
    int lowX = 0;
    int lowY = 0;
    int lowZ = 0;
    int highX = 0;
    int highY = 0;
    int highZ = 0;

    bool isWholeImage() const
    {
        return lowX == 0 && lowY == 0 && lowZ == 0 && highX == 0 && highY == 0 && highZ == 0;
    }
    bool operator==(const RegionOfInterest &o) const
    {
        return lowX == o.lowX && lowY == o.lowY && lowZ == o.lowZ && highX == o.highX
               && highY == o.highY && highZ == o.highZ;
    }
};

}  // namespace Quarvex
