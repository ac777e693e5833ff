/*
 * Generates 64-bit pseudo-random numbers from a 128-bit linear congruential state. Seeding,
 * drawing and discarding share one multiply-and-add step, wrapping modulo 2^128. A shared engine
 * seeds itself from std::random_device on first use; reseeding it makes later draws repeatable.
 */
#include <Quarvex/Core/Random.h>

#include <random>

namespace Quarvex::Random {

namespace {

constexpr unsigned __int128 make128(uint64_t high, uint64_t low)
{
    return (static_cast<unsigned __int128>(high) << 64) | low;
}

// The 128-bit multiplier and default stream increment of the PCG family.
constexpr unsigned __int128 kMultiplier = make128(0x2360ED051FC65DA4ULL, 0x4385DF649FCCF645ULL);
constexpr unsigned __int128 kIncrement = make128(0x5851F42D4C957F2DULL, 0x14057B7EF767814FULL);

}  // namespace

void Pcg64Engine::seed(uint64_t seed)
{
    m_state = 0;
    m_state = m_state * kMultiplier + kIncrement;
    m_state += seed;
    m_state = m_state * kMultiplier + kIncrement;
}

Pcg64Engine::result_type Pcg64Engine::operator()()
{
    m_state = m_state * kMultiplier + kIncrement;
    // XSL-RR: xor the halves, rotate right by the top six bits.
    const auto rotation = static_cast<unsigned>(m_state >> 122);
    const auto folded = static_cast<uint64_t>(m_state >> 64) ^ static_cast<uint64_t>(m_state);
    // The mask covers rotation 0, where a shift by 64 would be undefined: both shifts become 0 and
    // folded passes through unchanged.
    return (folded >> rotation) | (folded << ((64 - rotation) & 63));
}

void Pcg64Engine::discard(unsigned long long count)
{
    // Leaves the same state as count draws, in time linear in count; zero changes nothing.
    while (count-- > 0)
        m_state = m_state * kMultiplier + kIncrement;
}

Pcg64Engine &globalEngine()
{
    // Initialised once, even if threads race on the first call.
    static Pcg64Engine engine = [] {
        std::random_device device;
        const uint64_t seed = (static_cast<uint64_t>(device()) << 32) | device();
        return Pcg64Engine(seed);
    }();
    return engine;
}

void reseed(uint64_t seed)
{
    globalEngine().seed(seed);
}

}  // namespace Quarvex::Random
