#pragma once

#include <Quarvex/Data/SharedImageSet.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex::Testing {

/// `frames` frames of width x height x slices, unsigned 16-bit CT with spacing 0.5 x 0.5 x 2 mm,
/// voxel = frame * 100 + x.
std::unique_ptr<SharedImageSet> makeCt(int frames, int width, int height, int slices);

/// The voxels of one frame of an unsigned 8-bit label map.
std::vector<uint8_t> voxels(const SharedImageSet &labelMap, int frame);

}  // namespace Quarvex::Testing
