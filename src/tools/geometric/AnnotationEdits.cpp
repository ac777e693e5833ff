/*
 * Keeps references to single annotations valid while a layer changes, and writes moved geometry
 * back through them. An AnnotationRef stores a frame and an index, which removed and replaced
 * adjust or clear. Each edit looks the annotation up again, checks that it still has the expected
 * shape, changes a copy and hands that to layer.change; otherwise it returns false and leaves the
 * layer alone.
 */
#include "tools/geometric/AnnotationEdits.h"

#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Data/Image.h>

#include <variant>

namespace Quarvex {

// With the reference at index 5, removing index 3 of the same frame moves it to 4, removing 5
// clears it, and removing 7 leaves it as it is.
void AnnotationRef::removed(uint64_t frame, uint64_t index)
{
    if (!m_position || m_position->first != frame || m_position->second < index)
        return;
    if (m_position->second == index)
        m_position.reset();
    else
        --m_position->second;
}

// No frame means that all frames were replaced, which clears the reference wherever it points.
void AnnotationRef::replaced(std::optional<uint64_t> frame)
{
    if (m_position && (!frame || m_position->first == *frame))
        m_position.reset();
}

namespace AnnotationEdits {

namespace {

/// The annotation `ref` holds, when the layer still has one there.
const GeometricAnnotation *held(const DataSet::GeometricAnnotationData &layer,
                                const AnnotationRef &ref)
{
    if (!ref.position())
        return nullptr;
    const auto [frame, index] = *ref.position();
    if (frame >= layer.data().size() || index >= layer.data()[frame].size())
        return nullptr;
    return &layer.data()[frame][index];
}

}  // namespace

// Sorts the corners along the image's axes, which may be turned or flipped against the world's.
// Pixels (5,2,0) and (1,8,0) give (1,2,0) and (5,8,0), returned in world coordinates.
std::pair<Eigen::Vector3d, Eigen::Vector3d> minMax(const Eigen::Vector3d &a,
                                                   const Eigen::Vector3d &b, const Image &image)
{
    const Eigen::Vector3d p = image.worldToPixel(a), q = image.worldToPixel(b);
    return {image.pixelToWorld(p.cwiseMin(q)), image.pixelToWorld(p.cwiseMax(q))};
}

bool moveLandmark(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref,
                  const Eigen::Vector3d &position)
{
    const GeometricAnnotation *a = held(layer, ref);
    if (!a || !std::holds_alternative<Eigen::Vector3d>(a->geometry))
        return false;
    GeometricAnnotation moved = *a;
    moved.geometry = position;
    layer.change(ref.position()->first, ref.position()->second, moved);
    return true;
}

bool moveLine(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref,
              const AnnotationPicker::LineHandle &handle, const Eigen::Vector3d &position)
{
    const GeometricAnnotation *a = held(layer, ref);
    const auto *line = a ? std::get_if<Geometry::LineSegment>(&a->geometry) : nullptr;
    if (!line)
        return false;
    GeometricAnnotation moved = *a;
    switch (handle.part) {
    case AnnotationPicker::LinePart::Start:
        moved.geometry = Geometry::LineSegment(position, line->end());
        break;
    case AnnotationPicker::LinePart::End:
        moved.geometry = Geometry::LineSegment(line->start(), position);
        break;
    case AnnotationPicker::LinePart::Segment:
        // Both ends follow the position by their offsets: at x = 10 with offsets -2 and 3, the
        // line runs from 8 to 13.
        moved.geometry
            = Geometry::LineSegment(position + handle.startOffset, position + handle.endOffset);
        break;
    }
    layer.change(ref.position()->first, ref.position()->second, moved);
    return true;
}

bool writeBackBox(DataSet::GeometricAnnotationData &layer, const AnnotationRef &ref, uint64_t frame,
                  const Eigen::Vector3d &lower, const Eigen::Vector3d &upper)
{
    const GeometricAnnotation *a = held(layer, ref);
    // The box is written only if the reference is in the given frame and is also the layer's
    // focus, so a box edited for one annotation cannot land on another.
    if (!a || ref.position()->first != frame || layer.focus() != ref.position()
        || !std::holds_alternative<Geometry::AlignedBox>(a->geometry))
        return false;
    GeometricAnnotation moved = *a;
    moved.geometry = Geometry::AlignedBox(lower, upper);
    layer.change(frame, ref.position()->second, moved);
    return true;
}

}  // namespace AnnotationEdits
}  // namespace Quarvex
