#pragma once

// The ITK side of linear registration, compiled once per dimension.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;

namespace RegDetail {

enum class Similarity { MeanSquares, Correlation, MutualInformation };

struct LinearOptions
{
    bool affine = false;
    Similarity similarity = Similarity::Correlation;
};

// A frame as plain values, so that ITK's translation units include none of our headers that
// bring their own Eigen (ITK carries another one).
struct PlainImage
{
    std::vector<float> values;  // original values of the first channel, x fastest
    std::array<int, 3> size{};
    std::array<double, 3> origin{};     // world position of voxel (0, 0, 0)
    std::array<double, 3> spacing{};    // mm per voxel
    std::array<double, 9> direction{};  // row-major; column a is the world direction of axis a
};

struct LinearResult
{
    std::array<double, 16> transformation{};  // row-major, fixed world → moving world
    double initialMetric = 0.0;
    double finalMetric = 0.0;
};

/// Registers two images of the same dimension; nothing when ITK fails or the task is cancelled
/// (`error` then says why).
std::optional<LinearResult> registerLinear2D(const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress,
                                             std::string &error);
std::optional<LinearResult> registerLinear3D(const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress,
                                             std::string &error);

}  // namespace RegDetail
}  // namespace Quarvex
