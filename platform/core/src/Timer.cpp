/*
 * Measures time since construction or the last reset on the steady clock, so changes to the system
 * time do not disturb it.
 */
#include <Quarvex/Core/Timer.h>

#include <thread>

namespace Quarvex {

Timer::Timer()
    : m_start(std::chrono::steady_clock::now())
{
}

void Timer::reset()
{
    m_start = std::chrono::steady_clock::now();
}

double Timer::elapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

long long Timer::elapsedMilliseconds() const
{
    // The cast drops the fraction: 1.9 ms gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - m_start)
        .count();
}

void Timer::sleep(int milliseconds)
{
    // Zero and negative values return at once.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace Quarvex
