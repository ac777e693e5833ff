#include <Quarvex/Data/Mask.h>

namespace Quarvex {

Mask::~Mask() = default;

}  // namespace Quarvex
