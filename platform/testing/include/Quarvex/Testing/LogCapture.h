#pragma once

#include <Quarvex/Core/Log.h>

#include <memory>
#include <string_view>
#include <vector>

namespace Quarvex::Testing {

/// Captures log lines while it lives; lowers the global level to `level` and restores it after.
class LogCapture
{
public:
    explicit LogCapture(int level = Log::Trace);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// True when a line with exactly this level, category and text was captured.
    bool contains(int level, std::string_view category, std::string_view text) const;
    std::vector<Log::Entry> entries() const;
    void clear();

private:
    std::shared_ptr<Log::MemorySink> m_sink;
    int m_previousLevel;
};

}  // namespace Quarvex::Testing
