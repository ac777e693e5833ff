/*
 * Checks how Args::parse turns a command line into either an Args record or an exit code, and what
 * it writes on the way. parseLine runs the parser on string streams, so no process or terminal is
 * needed. Accepted lines are compared through the one-line text of Testing::describe; the others
 * by exit code and the contents of both streams. Most cases are table rows, so a new one usually
 * needs only a new row.
 */
#include "app/Args.h"

#include "CommandText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Quarvex::Vindra {
namespace {

// The int alternative means that the program should end, not that parsing failed: --help gives 0.
struct Parsed
{
    std::variant<int, Args> result;
    std::string out;
    std::string err;
};

/// Parses "vindra" followed by the given arguments, capturing both streams.
Parsed parseLine(const std::vector<std::string> &arguments)
{
    // The program name takes the first slot, as in main. The other pointers refer to the caller's
    // strings, which outlive the parse call.
    std::vector<const char *> argv{"vindra"};
    for (const auto &argument : arguments)
        argv.push_back(argument.c_str());
    std::ostringstream out, err;
    auto result = Args::parse(int(argv.size()), argv.data(), out, err);
    return {std::move(result), out.str(), err.str()};
}

struct AcceptedCase
{
    const char *name;
    std::vector<std::string> arguments;
    // In the form of Testing::describe: "-" stands for an absent value, and link and version are 0
    // or 1.
    const char *expected;
};

// Pins the lenient side of the parser: level names in either case, levels with leading blanks or
// trailing text ("2abc" gives 2), and empty values that count as absent.
TEST(ArgsTest, AcceptedCommandLinesGiveTheirRecord)
{
    // The two link rows expect the same records as subcommands, but with link=1. Their values are
    // percent-decoded: "%2Fimg%2Fct.nii" becomes "/img/ct.nii".
    const AcceptedCase cases[] = {
        {"no arguments", {}, "none | v=- version=0"},
        {"level name in capitals", {"-v", "DEBUG"}, "none | v=1 version=0"},
        {"level name", {"--verbosity", "debug"}, "none | v=1 version=0"},
        {"level number", {"-v", "1"}, "none | v=1 version=0"},
        {"number followed by text", {"-v", "2abc"}, "none | v=2 version=0"},
        {"number after blanks", {"-v", "  2"}, "none | v=2 version=0"},
        {"empty level is absent", {"-v", ""}, "none | v=- version=0"},
        {"quiet", {"-v", "quiet"}, "none | v=6 version=0"},
        {"open-project without anything",
         {"open-project"},
         "open-project path=- dataset=- tab=- link=0 | v=- version=0"},
        {"open-project with all options",
         {"open-project", "/data/p", "-d", "42", "--default-tab", "annotation"},
         "open-project path=/data/p dataset=42 tab=1 link=0 | v=- version=0"},
        {"tab name in mixed case",
         {"open-project", "-t", "Export"},
         "open-project path=- dataset=- tab=3 link=0 | v=- version=0"},
        {"tab number",
         {"open-project", "-t", "2"},
         "open-project path=- dataset=- tab=2 link=0 | v=- version=0"},
        {"empty values are absent",
         {"open-project", "", "-d", "", "-t", ""},
         "open-project path=- dataset=- tab=- link=0 | v=- version=0"},
        {"annotate without image",
         {"annotate"},
         "annotate image=- seg=- project=- export=- link=0 | v=- version=0"},
        {"annotate with everything",
         {"annotate", "ct.nii", "ct_seg.nii", "-p", "project.xml", "-e", "out.qvf"},
         "annotate image=ct.nii seg=ct_seg.nii project=project.xml export=out.qvf link=0 | v=- "
         "version=0"},
        {"export",
         {"export", "/p", "/out"},
         "export project=/p output=/out config=- | v=- version=0"},
        {"export with empty config",
         {"export", "/p", "/out", "-c", ""},
         "export project=/p output=/out config=- | v=- version=0"},
        {"export with config",
         {"export", "/p", "/out", "--config", "c.json"},
         "export project=/p output=/out config=c.json | v=- version=0"},
        {"version with a command",
         {"--version", "open-project"},
         "open-project path=- dataset=- tab=- link=0 | v=- version=1"},
        {"level before the command",
         {"-v", "info", "annotate", "img.png"},
         "annotate image=img.png seg=- project=- export=- link=0 | v=2 version=0"},
        {"lone share link skips the parser",
         {"quarvexvindra:open-project?project=12"},
         "open-project path=12 dataset=- tab=- link=1 | v=- version=0"},
        {"lone annotate link",
         {"quarvexvindra:annotate?image=%2Fimg%2Fct.nii&export=%2Ftmp%2Fx.qvf"},
         "annotate image=/img/ct.nii seg=- project=- export=/tmp/x.qvf link=1 | v=- version=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseLine(c.arguments);
        // std::get throws on the wrong alternative, so this must come first. The message is
        // evaluated only on failure, when the int is the one held. A failed ASSERT leaves the test
        // function, so later rows do not run.
        ASSERT_TRUE(std::holds_alternative<Args>(parsed.result))
            << "exit code " << std::get<int>(parsed.result) << ", stderr: " << parsed.err;
        EXPECT_EQ(Testing::describe(std::get<Args>(parsed.result)), c.expected);
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, "");
    }
}

struct RejectedCase
{
    const char *name;
    std::vector<std::string> arguments;
    // 0 for help and 1 for a refused level or tab. In the rows below, 106 goes with a missing
    // argument, 109 with an unexpected argument or a refused link, and 114 with an option lacking
    // its value.
    int exitCode;
    const char *stdoutHas;  // "" when nothing may be written there
    const char *stderrHas;  // likewise; the whole of stderr for our own checks (exit code 1)
};

// Rows with this text check only the closing hint and leave the wording before it open.
constexpr const char *kRunWithHelp = "Run with --help for more information.";

TEST(ArgsTest, HelpAndBadCommandLinesEndWithTheirExitCode)
{
    // Tabs are read more strictly than levels: "00" and " 1" are refused here, while "  2" passes
    // as a level above. A level of 7 or -1 gets the range message, but 20 digits do not fit an int
    // and are reported as an unknown name. A link is accepted only as the lone argument, so adding
    // "-v 1" makes it invalid.
    const RejectedCase cases[] = {
        {"help", {"--help"}, 0, "Subcommands can also be provided as a URL", ""},
        {"short help lists the options", {"-h"}, 0, "Or a number between 0 and 6", ""},
        {"help of a subcommand", {"annotate", "--help"}, 0, "Use as initial labelmap for FILE", ""},
        {"missing output folder", {"export", "/p"}, 106, "", kRunWithHelp},
        {"unknown option", {"--frobnicate"}, 109, "", "was not expected: "},
        {"lone argument that is no link", {"/data/p1"}, 109, "", "/data/p1"},
        {"link with the wrong path case",
         {"quarvexvindra:Open-Project?project=x"},
         109,
         "",
         "The quarvexvindra link is not valid and was ignored."},
        {"link followed by a second argument",
         {"quarvexvindra:open-project?project=12", "-v", "1"},
         109,
         "",
         "The quarvexvindra link is not valid and was ignored."},
        {"option without its value", {"open-project", "-d"}, 114, "", kRunWithHelp},
        {"second subcommand", {"open-project", "/p", "annotate"}, 109, "", kRunWithHelp},
        {"level above the range", {"-v", "7"}, 1, "", "Verbosity number must be between 0 and 6\n"},
        {"negative level", {"--verbosity=-1"}, 1, "", "Verbosity number must be between 0 and 6\n"},
        {"unknown level", {"-v", "Verbose"}, 1, "", "Unknown verbosity level: Verbose\n"},
        {"level number too large for int",
         {"-v", "99999999999999999999"},
         1,
         "",
         "Unknown verbosity level: 99999999999999999999\n"},
        {"tab out of range", {"open-project", "-t", "4"}, 1, "", "Unknown tab name: 4\n"},
        {"tab with leading zero", {"open-project", "-t", "00"}, 1, "", "Unknown tab name: 00\n"},
        {"tab after a blank", {"open-project", "-t", " 1"}, 1, "", "Unknown tab name:  1\n"},
        {"bad level is reported before a bad tab",
         {"-v", "loud", "open-project", "-t", "4"},
         1,
         "",
         "Unknown verbosity level: loud\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseLine(c.arguments);
        ASSERT_TRUE(std::holds_alternative<int>(parsed.result))
            << Testing::describe(std::get<Args>(parsed.result));
        EXPECT_EQ(std::get<int>(parsed.result), c.exitCode);
        // Tests for an empty string by its first character. Searching for "" would succeed in
        // whatever was written and prove nothing, hence the separate branch.
        if (*c.stdoutHas)
            EXPECT_NE(parsed.out.find(c.stdoutHas), std::string::npos) << parsed.out;
        else
            EXPECT_EQ(parsed.out, "");
        // The exact comparison also proves order: with a bad level and a bad tab, a second message
        // would fail the row.
        if (c.exitCode == 1)
            EXPECT_EQ(parsed.err, c.stderrHas);
        else if (*c.stderrHas)
            EXPECT_NE(parsed.err.find(c.stderrHas), std::string::npos) << parsed.err;
        else
            EXPECT_EQ(parsed.err, "");
    }
}

// Compares the whole of stderr, since a search for a part would miss an extra forged line.
TEST(ArgsTest, NoArgumentReachesTheTerminalWithItsControlCharacters)
{
    // A refused link is never echoed; other arguments are quoted with their control characters
    // escaped, so none can forge a line of its own or drive the terminal.
    const struct
    {
        // A line feed in the input must come out as the two characters backslash and n, and the
        // byte 0x1b as the four characters \x1b. The first row also spells the scheme in mixed
        // case and still expects the link message, without any of its text.
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"QuarvexVindra:annotate?image=a.nii\n2024-05-01 [E] forged\x1b[2J"},
         109,
         "The quarvexvindra link is not valid and was ignored.\nRun with --help for more "
         "information.\n"},
        {{"/data/p1\n[E] forged"},
         109,
         "The following argument was not expected: /data/p1\\n[E] forged\nRun with --help for "
         "more information.\n"},
        {{"-v", "loud\x1b[31m"}, 1, "Unknown verbosity level: loud\\x1b[31m\n"},
    };
    for (const auto &c : cases) {
        // The rows have no name, so the last argument labels them; back() needs each row to have
        // at least one.
        SCOPED_TRACE(c.arguments.back());
        const Parsed parsed = parseLine(c.arguments);
        ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
        EXPECT_EQ(std::get<int>(parsed.result), c.exitCode);
        EXPECT_EQ(parsed.err, c.err);
        EXPECT_EQ(parsed.out, "");
    }
}

// parseLine always supplies a program name, so this case calls the parser directly. With a count
// of 0 and a null array, even argv[0] must not be read.
TEST(ArgsTest, AnEmptyArgumentVectorGivesNoCommand)
{
    std::ostringstream out, err;
    const auto result = Args::parse(0, nullptr, out, err);
    ASSERT_TRUE(std::holds_alternative<Args>(result));
    EXPECT_EQ(Testing::describe(std::get<Args>(result)), "none | v=- version=0");
}

}  // namespace
}  // namespace Quarvex::Vindra
