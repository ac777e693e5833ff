#pragma once

#include <variant>
#include <vector>

namespace Quarvex {

/// Per-frame copies of the geometries of type G (a landmark point, Geometry::AlignedBox or
/// Geometry::LineSegment) among per-frame annotation lists; one list per input frame, empty
/// ones included. Annotation is GeometricAnnotation, whose `geometry` is a variant.
template <class G, class Annotation>
std::vector<std::vector<G>>
filterByGeometricAnnotationType(const std::vector<std::vector<Annotation>> &frames)
{
    std::vector<std::vector<G>> result(frames.size());
    for (size_t frame = 0; frame < frames.size(); ++frame) {
        for (const Annotation &annotation : frames[frame]) {
            if (const G *geometry = std::get_if<G>(&annotation.geometry))
                result[frame].push_back(*geometry);
        }
    }
    return result;
}

}  // namespace Quarvex
