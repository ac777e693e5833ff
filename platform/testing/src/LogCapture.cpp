/*
 * Collects log entries in a memory sink while the object lives, under a global level that the
 * destructor puts back.
 */
#include <Quarvex/Testing/LogCapture.h>

#include <algorithm>

namespace Quarvex::Testing {

LogCapture::LogCapture(int level)
    : m_sink(std::make_shared<Log::MemorySink>())
    , m_previousLevel(Log::globalLevel())
{
    Log::setGlobalLevel(level);
    Log::addSink(m_sink);
}

LogCapture::~LogCapture()
{
    Log::removeSink(m_sink);
    Log::setGlobalLevel(m_previousLevel);
}

// All three fields must be equal in one entry; text is compared with the whole message, not
// searched for inside it.
bool LogCapture::contains(int level, std::string_view category, std::string_view text) const
{
    const auto lines = m_sink->entries();
    return std::any_of(lines.begin(), lines.end(), [&](const Log::Entry &entry) {
        return entry.level == level && entry.category == category && entry.text == text;
    });
}

std::vector<Log::Entry> LogCapture::entries() const
{
    return m_sink->entries();
}

void LogCapture::clear()
{
    m_sink->clear();
}

}  // namespace Quarvex::Testing
