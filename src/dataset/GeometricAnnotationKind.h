#pragma once

#include <QString>

#include <cstdint>

namespace Quarvex {

/// Geometry of the annotations of one annotation type; the numbers are stored in project files.
enum class GeometricAnnotationKind : int32_t {
    Landmark = 0,
    BoundingBox = 1,
    LineMeasurement = 2,
};

/// Display name of a kind; "" for a number outside the known kinds.
QString geometricAnnotationKindName(GeometricAnnotationKind kind);

}  // namespace Quarvex
