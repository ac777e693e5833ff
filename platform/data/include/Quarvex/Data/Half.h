#pragma once

#include <cstdint>

/// IEEE 754 binary16 values kept as uint16_t (PixelType::Half).
namespace Quarvex::HalfFloat {

/// Round to nearest even; values beyond the half range become infinity, NaN stays NaN.
uint16_t fromFloat(float value);
float toFloat(uint16_t bits);

}  // namespace Quarvex::HalfFloat
