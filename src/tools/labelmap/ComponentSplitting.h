#pragma once

#include "tools/labelmap/ComponentNumbering.h"

#include <Eigen/Core>

#include <set>
#include <string>

namespace Quarvex {

class SharedImage;

/// Cutting components of an 8-bit component image apart. Component 0 is the background and is
/// never cut. Safe on any thread; each call works on the images it is given.
namespace ComponentSplitting {

/// Cuts every component (but 0 and those in `leaveAlone`) by the plane through `point` with
/// `normal` (world mm): the part on the negative side gets the lowest free number, one per cut
/// component; a component wholly on the negative side keeps its number. When the free numbers
/// run out the components left over stay whole and `message` says so (else it is empty).
/// Returns the number of component numbers in use afterwards, background included; 0 when the
/// frame is not 8-bit.
unsigned splitAlongPlane(SharedImage &frame, const Eigen::Vector3d &normal,
                         const Eigen::Vector3d &point, const std::set<uint8_t> &leaveAlone,
                         std::string &message, int threads = 0);

/// What a cut along a drawn outline left.
struct OutlineSplit
{
    /// False when no voxel moved; nothing else is then set.
    bool changed = false;
    /// Numbers in use, background included.
    unsigned count = 0;
    ComponentNumbering::NumberMap assignments;
    ComponentNumbering::NumberMap lockedAssignments;
};

/// Moves the voxels where `cut` is non-zero (a single-channel mask on the same grid), except
/// those of 0 and of locked components, to one new number `count`. Cut components lose their
/// assignments; when a component went away whole the numbers are made dense again and the
/// assignments of the other components and the locked ones follow their components. Nothing
/// moves when `count` is above 255 or the sizes differ.
OutlineSplit splitInside(TypedImage<uint8_t> &components, const TypedImage<uint8_t> &cut,
                         unsigned count, const ComponentNumbering::NumberMap &assignments,
                         const ComponentNumbering::NumberMap &lockedAssignments);

}  // namespace ComponentSplitting
}  // namespace Quarvex
