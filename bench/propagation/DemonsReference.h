#pragma once

#include <memory>
#include <vector>

namespace DemonsReference {

/// Two volumes as ITK images, built once, and ITK's multi-resolution diffeomorphic demons on
/// them with the settings the platform's registration uses.
class Pair
{
public:
    Pair(const std::vector<float> &fixed, const std::vector<float> &moving, int size);
    ~Pair();
    /// Runs the registration; returns the displacement at the centre voxel (x component).
    double run(int levels, int iterations, double sigma);

private:
    struct Images;
    std::unique_ptr<Images> m_images;
};

}  // namespace DemonsReference
