#pragma once

#include <cstddef>
#include <cstdint>

/// ITK's own filters on a whole binary frame (1 inside, x fastest), the reference for the
/// refinement's operations; each returns the number of voxels set afterwards.
namespace ItkReference {

struct Frame
{
    int extent[3];
    const uint8_t *mask;
};

std::size_t keepLargestComponent(const Frame &frame);
std::size_t fillHoles(const Frame &frame);
std::size_t dilate(const Frame &frame, int radius);
std::size_t erode(const Frame &frame, int radius);
std::size_t gaussian(const Frame &frame, double sigma);
std::size_t median(const Frame &frame, int radius);

}  // namespace ItkReference
