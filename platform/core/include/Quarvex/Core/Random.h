#pragma once

#include <cstdint>
#include <limits>

namespace Quarvex::Random {

/// PCG-XSL-RR 128/64 generator: 128-bit LCG state, 64-bit output. Satisfies
/// UniformRandomBitGenerator, so it works with the <random> distributions. Not thread-safe.
class Pcg64Engine
{
public:
    using result_type = uint64_t;

    explicit Pcg64Engine(uint64_t seed = 0xcafef00dd15ea5e5ULL) { this->seed(seed); }

    /// Restarts the sequence; equal seeds give equal sequences.
    void seed(uint64_t seed);
    result_type operator()();
    void discard(unsigned long long count);

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

    bool operator==(const Pcg64Engine &other) const { return m_state == other.m_state; }
    bool operator!=(const Pcg64Engine &other) const { return m_state != other.m_state; }

private:
    unsigned __int128 m_state = 0;
};

/// The process-wide engine, seeded from std::random_device on first use. Callers on several
/// threads must synchronise its use themselves.
Pcg64Engine &globalEngine();

/// Reseeds the process-wide engine.
void reseed(uint64_t seed);

}  // namespace Quarvex::Random
