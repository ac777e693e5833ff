/*
 * Exercises the process-wide logger: which lines pass the level thresholds, how a line is laid out
 * and escaped, and how sinks come and go. The global level, the category levels, the sink list and
 * the initialised state are shared by the whole process, so every test runs in one fixture that
 * puts them back. Tests that need output set a level, attach a capture or a file sink, or redirect
 * stderr, then log and read the result back. Some checks depend on order, such as logging before
 * init or reading a log file after deinit.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Quarvex;

namespace {

// Restores the process-wide log state each test changes.
class LogTest : public ::testing::Test
{
protected:
    // Category levels outlive a test unless they are removed with -1, so the list must name each
    // prefix that a test here sets. A prefix left out would keep filtering lines in the tests that
    // follow. The deinit call matters as well, because the stderr test counts on starting with a
    // logger that is not initialised.
    void TearDown() override
    {
        for (const char *prefix : {"Vindra", "Vindra.Utils", "Vindra.Utils.Io"})
            Log::setCategoryLevel(prefix, -1);
        Log::deinit();
        Log::setGlobalLevel(Log::Warning);
    }
};

// Builds a time point whose local rendering is the given date, so the format test gives the same
// text in whatever time zone it runs. The tm structure counts years from 1900 and months from 0,
// so May 2024 becomes 124 and 4. With tm_isdst at -1 the C library works out daylight saving
// itself. Milliseconds are added last because tm has no field for them.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace

TEST_F(LogTest, AcceptanceUsesLongestMatchingCategoryPrefixElseGlobalLevel)
{
    Log::setGlobalLevel(Log::Warning);
    Log::setCategoryLevel("Vindra", Log::Error);
    Log::setCategoryLevel("Vindra.Utils", Log::Debug);
    Log::setCategoryLevel("Vindra.Utils.Io", Log::Quiet);

    struct Case
    {
        const char *name;
        int level;
        const char *category;
        bool accepted;
    };
    // Debug for "Vindra.UtilsExtra" is accepted because the prefix is compared character by
    // character, without asking for a dot after it. Trace for "Vindra.Utils.X" is dropped because
    // "Vindra.Utils" is its longest match and that asks for Debug.
    const Case cases[] = {
        {"global_level_admits_warning", Log::Warning, "Other", true},
        {"global_level_drops_info", Log::Info, "", false},
        {"short_prefix_raises_threshold", Log::Warning, "Vindra.Project", false},
        {"longer_prefix_lowers_it_again", Log::Debug, "Vindra.Utils", true},
        {"prefix_matches_text_not_words", Log::Debug, "Vindra.UtilsExtra", true},
        {"below_longer_prefix_dropped", Log::Trace, "Vindra.Utils.X", false},
        {"quiet_prefix_drops_even_fatal", Log::Fatal, "Vindra.Utils.Io", false},
        {"quiet_is_never_a_line_level", Log::Quiet, "Other", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Log::isAccepted(c.level, c.category), c.accepted);
    }

    // With this prefix gone the longest remaining match is "Vindra" at Error, which refuses a
    // Debug line.
    Log::setCategoryLevel("Vindra.Utils", -1);
    EXPECT_FALSE(Log::isAccepted(Log::Debug, "Vindra.Utils")) << "removed prefix falls back";
}

TEST_F(LogTest, LineFormat)
{
    Log::Entry entry{
        localTime(2024, 5, 1, 12, 0, 0, 123), Log::Warning, "Vindra.Utils", "text", {}};
    EXPECT_EQ(Log::formatLine(entry), "2024-05-01 12:00:00.123 [W] [Vindra.Utils] text");
    // An empty category drops its brackets and the space after them, and 7 milliseconds are padded
    // to "007".
    entry.category.clear();
    entry.level = Log::Fatal;
    entry.time = localTime(2023, 12, 31, 23, 59, 59, 7);
    EXPECT_EQ(Log::formatLine(entry), "2023-12-31 23:59:59.007 [F] text");
}

TEST_F(LogTest, MacrosSkipFormattingOfDroppedLinesAndCaptureAcceptedOnes)
{
    // Counts how often the log argument is really computed. The capture admits Info and above, so
    // the debug macro must return before calling expensive(), and only the warning raises the
    // count to 1.
    int evaluated = 0;
    auto expensive = [&] {
        ++evaluated;
        return 42;
    };
    Testing::LogCapture capture(Log::Info);
    QVX_LOG_DEBUG("Vindra", "value {}", expensive());
    QVX_LOG_WARN("Vindra", "value {}", expensive());
    EXPECT_EQ(evaluated, 1);
    EXPECT_TRUE(capture.contains(Log::Warning, "Vindra", "value 42"));
    // The message is compared as a whole: "value" is the beginning of "value 42" and still does
    // not match.
    EXPECT_FALSE(capture.contains(Log::Warning, "Vindra", "value"));
    ASSERT_EQ(capture.entries().size(), 1u);

    capture.clear();
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(LogTest, CaptureRestoresLevelAndRemovesItsSink)
{
    Log::setGlobalLevel(Log::Error);
    {
        // Without an argument the capture lowers the global level to Trace, so it sees lines that
        // the Error level set above would drop. Its destructor has to undo both the level and the
        // sink.
        Testing::LogCapture capture;
        EXPECT_EQ(Log::globalLevel(), Log::Trace);
        EXPECT_EQ(Log::getSinks().size(), 1u);
    }
    EXPECT_EQ(Log::globalLevel(), Log::Error);
    EXPECT_TRUE(Log::getSinks().empty());
}

TEST_F(LogTest, BeforeInitOnlyWarningsAndAboveReachStderr)
{
    // Trace lets both lines through the level check, so the missing Info line can only be due to
    // the rule for logging before init.
    Log::setGlobalLevel(Log::Trace);
    ::testing::internal::CaptureStderr();
    Log::log(Log::Info, "Cat", "quiet line");
    Log::log(Log::Error, "Cat", "loud line");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet line"), std::string::npos);
    EXPECT_NE(err.find("[E] [Cat] loud line\n"), std::string::npos) << err;

    // After init the stderr fallback ends: with no sink attached even an error is written nowhere.
    Log::init(Log::Trace);
    ::testing::internal::CaptureStderr();
    Log::log(Log::Error, "Cat", "no sink after init");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, FileSinkCreatesFoldersAndAppends)
{
    Testing::TemporaryDirectory dir;
    // Neither "logs" nor "deeper" exists yet, so the sink has to create both levels.
    const std::string path = dir.file("logs/deeper/app.log");
    Log::init(Log::Info);
    {
        auto sink = std::make_shared<Log::FileSink>(path);
        EXPECT_EQ(sink->path(), path);
        Log::addSink(sink);
        Log::log(Log::Info, "", "first");
        // Removing the sink and leaving the scope gives up the test's hold on the first sink
        // before a second one opens the same path. If that one truncated the file, "first" would
        // be lost.
        Log::removeSink(sink);
    }
    Log::addSink(std::make_shared<Log::FileSink>(path));
    Log::log(Log::Warning, "A", "second");
    Log::deinit();

    const std::string text = Testing::readFileBytes(path);
    const auto first = text.find(" [I] first\n");
    const auto second = text.find(" [W] [A] second\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
}

TEST_F(LogTest, OutsideTextCannotForgeLinesOrDriveTheTerminal)
{
    const struct
    {
        const char *text;
        const char *written;
    } cases[] = {
        {"a\n2024-05-01 12:00:00.123 [E] forged", "a\\n2024-05-01 12:00:00.123 [E] forged"},
        {"crlf\r\nand\rreturn", "crlf\\r\\nand\\rreturn"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"nul\x01 del\x7f", "nul\\x01 del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},
        {"tab\tand \xc3\xa9\xe2\x82\xac kept", "tab\tand \xc3\xa9\xe2\x82\xac kept"},
    };
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    Log::init(Log::Info);
    Log::addSink(std::make_shared<Log::FileSink>(path));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(Log::escapeControlCharacters(c.text), c.written);
        // The category holds a line break too, since it goes into the same line and needs the same
        // escaping.
        Log::log(Log::Warning, "Cat\negory", c.text);
    }
    Log::deinit();
    const std::string text = Testing::readFileBytes(path);
    // Six logged cases must leave exactly six line ends; one raw line break from a text or a
    // category would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::size(cases)) << text;
    EXPECT_NE(text.find(" [W] [Cat\\negory] a\\n2024-05-01"), std::string::npos) << text;
}

TEST_F(LogTest, FileSinkThrowsWhenItCannotOpen)
{
    Testing::TemporaryDirectory dir;
    std::ofstream(dir.file("plain")) << "x";
    // In the first path a regular file stands where a folder is needed, so the folder cannot be
    // created. The second path exists but is a folder, which cannot be opened as a log file.
    const std::pair<const char *, std::string> cases[] = {
        {"folder_below_a_file", dir.file("plain/sub/app.log")},
        {"path_is_a_folder", dir.path()},
    };
    for (const auto &[name, path] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Log::FileSink sink(path), std::runtime_error);
    }
}

TEST_F(LogTest, SinksKeepOrderAndNullIsRefused)
{
    auto a = std::make_shared<Log::MemorySink>();
    auto b = std::make_shared<Log::MemorySink>();
    Log::addSink(a);
    Log::addSink(b);
    // Adding a sink that is already attached neither duplicates it nor moves it to the end.
    Log::addSink(a);
    EXPECT_EQ(Log::getSinks(), (std::vector<std::shared_ptr<Log::Sink>>{a, b}));
    EXPECT_THROW(Log::addSink(nullptr), std::invalid_argument);
    Log::removeSink(a);
    EXPECT_EQ(Log::getSinks(), (std::vector<std::shared_ptr<Log::Sink>>{b}));
}
