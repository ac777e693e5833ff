#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

/// Process-wide log: levels, per-category thresholds and a list of sinks.
namespace Quarvex::Log {

/// 0 trace … 5 fatal; 6 quiet is only a threshold and never the level of a line.
enum Level : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
    Quiet = 6,
};

/// One accepted line as the sinks receive it.
struct Entry
{
    std::chrono::system_clock::time_point time;
    int level = Info;
    std::string category;
    std::string text;
    std::thread::id threadId;
};

/// Receives accepted lines synchronously under the log mutex; must not log itself.
class Sink
{
public:
    virtual ~Sink();
    virtual void write(const Entry &entry) = 0;
};

/// Writes lines to stderr; option bit 1 colours them when stderr is a terminal.
class ConsoleSink final : public Sink
{
public:
    explicit ConsoleSink(int options = 0);
    void write(const Entry &entry) override;

private:
    bool m_colour = false;
};

/// Appends lines to a file, creating its folders; throws std::runtime_error when it cannot open.
class FileSink final : public Sink
{
public:
    explicit FileSink(std::string path, int options = 0);
    ~FileSink() override;
    void write(const Entry &entry) override;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::FILE *m_file = nullptr;
};

/// Keeps every line in memory; the capture sink of tests.
class MemorySink final : public Sink
{
public:
    void write(const Entry &entry) override;
    std::vector<Entry> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

/// Sets the global level and marks the log initialised; `mode` is reserved and ignored.
void init(int level, int mode = 0);
/// Removes every sink; afterwards the log behaves as before init().
void deinit();
bool isInitialized();

void setGlobalLevel(int level);
int globalLevel();
/// Threshold for categories starting with `categoryPrefix` (longest prefix wins); a negative
/// level removes the prefix again.
void setCategoryLevel(std::string_view categoryPrefix, int level);
/// True when a line of `level` in `category` would be written.
bool isAccepted(int level, std::string_view category);
/// Writes an accepted line; before init() and without sinks, warnings and above go to stderr.
void log(int level, std::string_view category, std::string_view text);

/// Appends a sink (null is refused with std::invalid_argument); a sink already added is kept once.
void addSink(std::shared_ptr<Sink> sink);
void removeSink(const std::shared_ptr<Sink> &sink);
/// The sinks in the order they were added.
std::vector<std::shared_ptr<Sink>> getSinks();

/// "T", "D", "I", "W", "E" or "F"; "?" outside 0..5.
const char *levelLetter(int level);
/// The text with control characters written as escapes: "\n", "\r", "\xNN" for the other
/// C0 controls and DEL, "\u00NN" for C1 controls in UTF-8. Tabs and all other text stay.
std::string escapeControlCharacters(std::string_view text);
/// `2024-05-01 12:00:00.123 [W] [Vindra.Utils] text` in local time; no category bracket when
/// the category is empty. Category and text go through escapeControlCharacters, so one entry is
/// always one line.
std::string formatLine(const Entry &entry);

}  // namespace Quarvex::Log

/// Logs through fmt; a line that is not accepted neither evaluates nor formats its arguments.
#define QVX_LOG(level, category, ...)                                                              \
    do {                                                                                           \
        const int qvxLogLevel_ = (level);                                                          \
        const ::std::string_view qvxLogCategory_ = (category);                                     \
        if (::Quarvex::Log::isAccepted(qvxLogLevel_, qvxLogCategory_))                             \
            ::Quarvex::Log::log(qvxLogLevel_, qvxLogCategory_, ::fmt::format(__VA_ARGS__));        \
    } while (false)

#define QVX_LOG_TRACE(category, ...) QVX_LOG(::Quarvex::Log::Trace, category, __VA_ARGS__)
#define QVX_LOG_DEBUG(category, ...) QVX_LOG(::Quarvex::Log::Debug, category, __VA_ARGS__)
#define QVX_LOG_INFO(category, ...) QVX_LOG(::Quarvex::Log::Info, category, __VA_ARGS__)
#define QVX_LOG_WARN(category, ...) QVX_LOG(::Quarvex::Log::Warning, category, __VA_ARGS__)
#define QVX_LOG_ERROR(category, ...) QVX_LOG(::Quarvex::Log::Error, category, __VA_ARGS__)
#define QVX_LOG_FATAL(category, ...) QVX_LOG(::Quarvex::Log::Fatal, category, __VA_ARGS__)
