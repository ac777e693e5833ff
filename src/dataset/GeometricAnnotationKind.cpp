/*
 * Maps an annotation kind to its display name; the switch has no default, so an unknown number
 * drops out of it to the empty string.
 */
#include "dataset/GeometricAnnotationKind.h"

namespace Quarvex {

QString geometricAnnotationKindName(GeometricAnnotationKind kind)
{
    switch (kind) {
    case GeometricAnnotationKind::Landmark:
        return QStringLiteral("Landmark");
    case GeometricAnnotationKind::BoundingBox:
        return QStringLiteral("Bounding Box");
    case GeometricAnnotationKind::LineMeasurement:
        return QStringLiteral("Line Measurement");
    }
    return {};
}

}  // namespace Quarvex
