/*
 * Converts between 32-bit floats and 16-bit half floats by working on their bit patterns.
 * Narrowing rounds to nearest, with ties going to the even result; widening is exact for finite
 * values.
 */
#include <Quarvex/Data/Half.h>

#include <cstring>

namespace Quarvex::HalfFloat {

uint16_t fromFloat(float value)
{
    uint32_t f = 0;
    // Copying the bytes reads the bit pattern without breaking aliasing rules.
    std::memcpy(&f, &value, sizeof f);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t exponent = (f >> 23) & 0xFFu;
    uint32_t mantissa = f & 0x7FFFFFu;
    if (exponent == 0xFF)  // infinity or NaN (NaN keeps a quiet bit)
        return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    // Moves the exponent from bias 127 to bias 15: 1.0 has 127, becomes 15 and ends as 0x3C00.
    const int e = int(exponent) - 127 + 15;
    if (e >= 0x1F)
        return uint16_t(sign | 0x7C00u);
    if (e <= 0) {
        // Less than half the smallest half float, so it rounds to zero and keeps its sign.
        if (e < -10)
            return uint16_t(sign);
        // Subnormals have no implied leading one, so it is made explicit before shifting.
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        // Rounds up above the midpoint; exactly on it, only when the result would be odd.
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half;  // may carry into the exponent, up to infinity: still correct
    return uint16_t(sign | half);
}

float toFloat(uint16_t bits)
{
    const uint32_t sign = uint32_t(bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1Fu;
    uint32_t mantissa = bits & 0x3FFu;
    uint32_t f = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            f = sign;
        } else {
            // Shifts until the leading one reaches bit 10. Mantissa 1 takes ten shifts, so e is 9
            // and the exponent 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            f = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 0x1F) {
        // A nonzero mantissa is carried over, so NaN stays NaN and infinity stays infinity.
        f = sign | 0x7F800000u | (mantissa << 13);
    } else {
        f = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value = 0;
    std::memcpy(&value, &f, sizeof value);
    return value;
}

}  // namespace Quarvex::HalfFloat
