#pragma once

#include <chrono>

namespace Quarvex {

/// Stopwatch on the monotonic clock; starts when constructed.
class Timer
{
public:
    Timer();

    void reset();
    /// Elapsed time since construction or the last reset().
    double elapsedSeconds() const;
    long long elapsedMilliseconds() const;

    /// Blocks the calling thread for `milliseconds` (nothing for 0 or less).
    static void sleep(int milliseconds);

private:
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace Quarvex
