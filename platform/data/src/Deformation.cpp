/*
 * Defines the deformation base destructor out of line, as defaulted.
 */
#include <Quarvex/Data/Deformation.h>

namespace Quarvex {

Deformation::~Deformation() = default;

}  // namespace Quarvex
