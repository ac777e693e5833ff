#pragma once

#include "dataset/DataSet.h"
#include "dataset/GeometricAnnotation.h"
#include "tools/geometric/AnnotationPicking.h"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <utility>

namespace Quarvex {

class Image;

/// One annotation of a layer held by an ongoing edit (the box the box editor sits on, the
/// landmark or line being dragged): a frame and a list position that follows the layer's
/// removals, so the edit never lands on an annotation that took the position over.
class AnnotationRef
{
public:
    using Position = std::pair<uint64_t, uint64_t>;  ///< (frame, index within the frame)

    void set(uint64_t frame, uint64_t index) { m_position = Position(frame, index); }
    void clear() { m_position.reset(); }
    const std::optional<Position> &position() const { return m_position; }
    bool is(uint64_t frame, uint64_t index) const { return m_position == Position(frame, index); }

    /// The layer removed annotation `index` of `frame`: a later one moves down, the held one is
    /// let go.
    void removed(uint64_t frame, uint64_t index);
    /// The layer replaced the frame's list (or all of them): nothing in it is held any more.
    void replaced(std::optional<uint64_t> frame = std::nullopt);

private:
    std::optional<Position> m_position;
};

/// The edits the geometric-annotations tool writes into a layer. Each one checks that the
/// annotation it replaces is of the geometry it edits: a drag or an editor that has lost its
/// annotation writes nothing rather than turning another annotation into its shape.
namespace AnnotationEdits {

/// Lower and upper corner of the box spanned by a and b, aligned with the image's pixel axes:
/// the corners' pixel coordinates, per axis smaller and larger, back in the world.
std::pair<Eigen::Vector3d, Eigen::Vector3d> minMax(const Eigen::Vector3d &a,
                                                   const Eigen::Vector3d &b, const Image &image);

/// Moves the landmark at `ref` to `position`: only when it is a point. True when written.
bool moveLandmark(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref,
                  const Eigen::Vector3d &position);

/// Moves the line at `ref` by its handle to `position`: an end point, or the whole segment
/// keeping the handle's offsets. Only when it is a line segment. True when written.
bool moveLine(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref,
              const AnnotationPicker::LineHandle &handle, const Eigen::Vector3d &position);

/// Writes the box from `lower` to `upper` over the box the editor was placed on (`ref`): only
/// while the layer's focus is still on it, in `frame` (the shown frame), and it is a box. True
/// when written.
bool writeBackBox(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref, uint64_t frame,
                  const Eigen::Vector3d &lower, const Eigen::Vector3d &upper);

}  // namespace AnnotationEdits
}  // namespace Quarvex
