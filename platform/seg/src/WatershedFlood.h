#pragma once

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

class SharedImage;

/// The watershed of the interactive segmentation: seeds flooded over the gradient magnitude of
/// a Gaussian-smoothed image. Runs on the caller's thread (the tool's worker).
namespace Seg::detail {

struct FloodJob
{
    /// The image frame; read only, never written while the job runs (its pixels are not
    /// replaced after loading). The job keeps the frame alive.
    std::shared_ptr<const SharedImage> image;
    /// The box of voxels to work on, in voxels of the frame.
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    /// Standard deviation of the Gaussian before the gradient, in millimetres.
    double sigmaMM = 1.0;
    /// In: the seeds of the box, x fastest (0 where none). Out: one label per voxel.
    std::vector<uint8_t> labels;
    /// Polled often enough that a running flood ends within milliseconds of the request.
    const std::atomic<bool> *abort = nullptr;
};

enum class FloodOutcome { Completed, Aborted, Failed };

/// Floods `job.labels` from its seeds over the gradient magnitude (6-connected): every voxel
/// takes the label of the first seed region that reaches it, lower gradients first. Labels of
/// value 255 are not taken as seeds. `progress` gets the share done (0 to 1), at most once per
/// percent. Memory besides the labels: the gradient levels (2 bytes a voxel), a copy of the
/// labels, a few smoothed slices a thread and the flooding queue (at most 4 bytes a voxel).
FloodOutcome flood(FloodJob &job, const std::function<void(double)> &progress);

}  // namespace Seg::detail
}  // namespace Quarvex
