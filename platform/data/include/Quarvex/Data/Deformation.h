#pragma once

#include <Eigen/Core>

#include <memory>

namespace Quarvex {

/// A non-rigid change of an image's geometry attached to a frame: the image shows, at world
/// point p, its data from apply(p) = p + d(p). Views follow it when they draw the frame.
class Deformation
{
public:
    virtual ~Deformation();
    /// The world point whose data is shown at `world`.
    virtual Eigen::Vector3d apply(const Eigen::Vector3d &world) const = 0;
    virtual std::unique_ptr<Deformation> clone() const = 0;
};

}  // namespace Quarvex
