#pragma once

#include <Quarvex/Core/Log.h>

#include <algorithm>
#include <memory>
#include <string>

namespace Quarvex::Testing {

/// Records the log lines written while it lives.
class LogRecorder
{
public:
    LogRecorder()
        : m_sink(std::make_shared<Log::MemorySink>())
    {
        Log::addSink(m_sink);
    }
    ~LogRecorder() { Log::removeSink(m_sink); }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    bool contains(int level, const std::string &category, const std::string &text) const
    {
        const auto entries = m_sink->entries();
        return std::any_of(entries.begin(), entries.end(), [&](const Log::Entry &e) {
            return e.level == level && e.category == category && e.text == text;
        });
    }
    bool empty() const { return m_sink->entries().empty(); }

private:
    std::shared_ptr<Log::MemorySink> m_sink;
};

}  // namespace Quarvex::Testing
