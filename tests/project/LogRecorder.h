#pragma once

// Older name of the shared log capture; new tests use Quarvex::Testing::LogCapture directly.
#include <Quarvex/Testing/LogCapture.h>

#include <Quarvex/Core/Log.h>

namespace Quarvex::Testing {

/// The shared capture at the level the test runs with, plus `empty()`.
class LogRecorder : public LogCapture
{
public:
    LogRecorder()
        : LogCapture(Log::globalLevel())
    {
    }
    bool empty() const { return entries().empty(); }
};

}  // namespace Quarvex::Testing
