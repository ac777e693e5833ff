/*
 * Compares annotations by type and geometry; different kinds of geometry are unequal.
 */
#include "dataset/GeometricAnnotation.h"

namespace Quarvex {

bool GeometricAnnotation::operator==(const GeometricAnnotation &other) const
{
    return type == other.type && geometry == other.geometry;
}

}  // namespace Quarvex
