/*
 * Identifies the NIfTI component by a fixed string and compares two of them by their parameter
 * values alone.
 */
#include "dataset/NiftiIODataComponent.h"

namespace Quarvex {

std::string NiftiIODataComponent::id() const
{
    return "NiftiIODataComponent";
}

bool NiftiIODataComponent::operator==(const NiftiIODataComponent &other) const
{
    return loadedLeftHanded.value() == other.loadedLeftHanded.value()
           && originalDataType.value() == other.originalDataType.value();
}

}  // namespace Quarvex
