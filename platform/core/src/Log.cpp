/*
 * Filters log lines by level and category and hands the accepted ones to a shared list of sinks,
 * which write to the console, a file or memory. log() asks isAccepted() first, builds an Entry,
 * then calls the sinks in turn under the state's main mutex, so they get one entry at a time. The
 * text sinks and the stderr fallback share formatLine(), which escapes control characters.
 * Warnings and above that are logged before init() with no sink in place go to stderr.
 */
#include <Quarvex/Core/Log.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

namespace Quarvex::Log {

namespace {

constexpr int kDefaultLevel = Warning;

struct LogState
{
    std::mutex mutex;  // guards sinks and initialized; held while sinks write
    std::vector<std::shared_ptr<Sink>> sinks;
    // Own mutex: isAccepted() must work inside a sink, while `mutex` is held.
    std::mutex levelsMutex;
    std::map<std::string, int, std::less<>> categoryLevels;
    bool initialized = false;
    // Read without the mutex on the hot path of isAccepted().
    std::atomic<int> globalLevel{kDefaultLevel};
    // Mirrors whether categoryLevels is non-empty, so isAccepted() can skip levelsMutex while no
    // category has its own level.
    std::atomic<bool> hasCategoryLevels{false};
};

// Never destroyed: lines logged from static destructors of other libraries stay safe.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
}

// Set while this thread is inside a sink, so that a sink that logs cannot deadlock.
thread_local bool t_insideSink = false;

// The longest matching prefix wins over shorter ones and over the global level, even when it lets
// more through. With "Plugin" at Debug and "PluginManager" at Error, category "PluginManager" gets
// Error and "PluginX" gets Debug. The caller holds levelsMutex.
int effectiveLevelLocked(LogState &s, std::string_view category)
{
    const std::string *bestPrefix = nullptr;
    int best = s.globalLevel.load();
    for (const auto &[prefix, level] : s.categoryLevels) {
        if (category.substr(0, prefix.size()) != prefix)
            continue;
        // A null pointer, not a length of 0, means no match yet, so an empty prefix still
        // overrides the global level.
        if (!bestPrefix || prefix.size() > bestPrefix->size()) {
            bestPrefix = &prefix;
            best = level;
        }
    }
    return best;
}

void writeToStderr(const Entry &entry)
{
    const std::string line = formatLine(entry) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

const char *colourOf(int level)
{
    switch (level) {
    case Trace:
    case Debug:
        return "\033[90m";
    case Warning:
        return "\033[33m";
    case Error:
    case Fatal:
        return "\033[31m";
    default:
        return "";
    }
}

}  // namespace

Sink::~Sink() = default;

// Bit 0 of `options` asks for colour; it is granted only when stderr is a terminal, so redirected
// output gets no colour codes.
ConsoleSink::ConsoleSink(int options)
    : m_colour((options & 1) != 0 && ::isatty(STDERR_FILENO) == 1)
{
}

void ConsoleSink::write(const Entry &entry)
{
    std::string line = formatLine(entry);
    // Colour codes are added after formatLine(), which would otherwise escape them.
    const char *colour = m_colour ? colourOf(entry.level) : "";
    if (*colour != '\0')
        line = colour + line + "\033[0m";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Throws when the folder cannot be created or the file cannot be opened, so a constructed sink has
// an open m_file and write() need not check it.
FileSink::FileSink(std::string path, int /*options*/)
    : m_path(std::move(path))
{
    const std::filesystem::path file(m_path);
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            throw std::runtime_error(
                fmt::format("Cannot create the folder of log file {}: {}", m_path, ec.message()));
    }
    m_file = std::fopen(m_path.c_str(), "a");
    if (!m_file)
        throw std::runtime_error(
            fmt::format("Cannot open log file {}: {}", m_path, std::strerror(errno)));
}

FileSink::~FileSink()
{
    if (m_file)
        std::fclose(m_file);
}

void FileSink::write(const Entry &entry)
{
    const std::string line = formatLine(entry) + '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
    // Flushed per line so that the file holds everything up to a crash.
    std::fflush(m_file);
}

void MemorySink::write(const Entry &entry)
{
    // entries() and clear() do not take the logger's mutex, so the sink needs its own.
    std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
}

std::vector<Entry> MemorySink::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void MemorySink::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Adds no sink: from here on, lines that find no sink are dropped, where before warnings and above
// went to stderr.
void init(int level, int /*mode*/)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.globalLevel = level;
    s.initialized = true;
}

void deinit()
{
    LogState &s = state();
    std::vector<std::shared_ptr<Sink>> released;
    {
        std::lock_guard lock(s.mutex);
        released.swap(s.sinks);
        s.initialized = false;
    }
    // Sinks are destroyed outside the mutex: a file sink's close may take a while.
}

bool isInitialized()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.initialized;
}

void setGlobalLevel(int level)
{
    state().globalLevel = level;
}

int globalLevel()
{
    return state().globalLevel.load();
}

void setCategoryLevel(std::string_view categoryPrefix, int level)
{
    LogState &s = state();
    std::lock_guard lock(s.levelsMutex);
    // A negative level removes the override; removing an unknown prefix does nothing.
    if (level < 0) {
        auto it = s.categoryLevels.find(categoryPrefix);
        if (it != s.categoryLevels.end())
            s.categoryLevels.erase(it);
    } else {
        s.categoryLevels[std::string(categoryPrefix)] = level;
    }
    s.hasCategoryLevels = !s.categoryLevels.empty();
}

bool isAccepted(int level, std::string_view category)
{
    // Quiet is a threshold only: no message may carry it, so a threshold of Quiet lets nothing
    // through.
    if (level < Trace || level >= Quiet)
        return false;
    LogState &s = state();
    if (!s.hasCategoryLevels.load())
        return level >= s.globalLevel.load();
    std::lock_guard lock(s.levelsMutex);
    return level >= effectiveLevelLocked(s, category);
}

void log(int level, std::string_view category, std::string_view text)
{
    if (!isAccepted(level, category))
        return;
    // Built before the sinks' mutex is taken, so the time is that of the call and not of the end
    // of a wait.
    Entry entry{std::chrono::system_clock::now(), level, std::string(category), std::string(text),
                std::this_thread::get_id()};
    LogState &s = state();
    // This thread already holds s.mutex, through the log() call that is running the sink; locking
    // it again would deadlock.
    if (t_insideSink) {
        writeToStderr(entry);
        return;
    }
    std::lock_guard lock(s.mutex);
    if (s.sinks.empty()) {
        if (!s.initialized && level >= Warning)
            writeToStderr(entry);
        return;
    }
    t_insideSink = true;
    for (const auto &sink : s.sinks) {
        try {
            sink->write(entry);
        } catch (const std::exception &e) {
            // A failing sink must not take the caller down.
            std::fprintf(stderr, "Log sink failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Log sink failed\n");
        }
    }
    // Reached even when sinks throw, as the handlers above swallow the exception.
    t_insideSink = false;
}

void addSink(std::shared_ptr<Sink> sink)
{
    if (!sink)
        throw std::invalid_argument("Log::addSink: null sink");
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    if (std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end())
        s.sinks.push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<Sink> &sink)
{
    LogState &s = state();
    // Declared before the lock, so it is destroyed after the unlock: if this is the last
    // reference, the sink's destructor runs without the mutex held.
    std::shared_ptr<Sink> released;
    std::lock_guard lock(s.mutex);
    auto it = std::find(s.sinks.begin(), s.sinks.end(), sink);
    if (it != s.sinks.end()) {
        released = std::move(*it);
        s.sinks.erase(it);
    }
}

std::vector<std::shared_ptr<Sink>> getSinks()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.sinks;
}

const char *levelLetter(int level)
{
    // Indexed by level, so the order must follow the level values from Trace to Fatal.
    static constexpr const char *kLetters[] = {"T", "D", "I", "W", "E", "F"};
    if (level < Trace || level > Fatal)
        return "?";
    return kLetters[level];
}

std::string escapeControlCharacters(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls in UTF-8 (U+0080..U+009F: 0xC2 0x80..0x9F); some terminals act on them.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += "\\u00";
                out += kHex[next >> 4];
                out += kHex[next & 0xF];
                ++i;
                continue;
            }
        }
        // Bytes from 0x80 up pass, which keeps other UTF-8 text intact; the escape byte 0x1B falls
        // through to the last branch and becomes \x1b.
        if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string formatLine(const Entry &entry)
{
    using namespace std::chrono;
    const auto sinceEpoch = entry.time.time_since_epoch();
    const std::time_t seconds = system_clock::to_time_t(entry.time);
    const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
    // localtime() returns a shared buffer; this form fills a local one, as several threads may
    // format at the same time.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Texts carry names and paths from files, links and servers: escaped, they can neither
    // start a forged line nor drive the terminal.
    if (entry.category.empty())
        return fmt::format("{}.{:03} [{}] {}", stamp, millis < 0 ? millis + 1000 : millis,
                           levelLetter(entry.level), escapeControlCharacters(entry.text));
    return fmt::format("{}.{:03} [{}] [{}] {}", stamp, millis < 0 ? millis + 1000 : millis,
                       levelLetter(entry.level), escapeControlCharacters(entry.category),
                       escapeControlCharacters(entry.text));
}

}  // namespace Quarvex::Log
