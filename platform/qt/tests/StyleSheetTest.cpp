/*
 * Pins down how variable definitions in a style sheet are removed and their references replaced.
 * The conversion edits the string in place and returns the definitions as a map, so a table of
 * cases compares the edited text and a separate test looks at the map and the log.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

struct SheetCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *what;
    const char *input;
    const char *output;
};

class ConvertStyleSheet : public ::testing::TestWithParam<SheetCase>
{
};

TEST_P(ConvertStyleSheet, RemovesDefinitionsAndSubstitutes)
{
    QString sheet = QString::fromUtf8(GetParam().input);
    QtHelpers::convertStyleSheet(sheet);
    EXPECT_EQ(sheet.toStdString(), GetParam().output);
}

// A definition goes up to and including its semicolon; white space after it stays, hence the
// leading newline in the second case. In the prefix case, replacing @blue first would turn
// @blueLight into #00fLight.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertStyleSheet,
    ::testing::Values(
        SheetCase{"plain_sheet_unchanged", "QWidget { color: red; }", "QWidget { color: red; }"},
        SheetCase{"definition_removed_and_used", "@def blue #29abe2;\nQLabel { color: @blue; }",
                  "\nQLabel { color: #29abe2; }"},
        SheetCase{"longer_name_not_clobbered_by_prefix",
                  "@def blue #00f; @def blueLight #88f;\na{c:@blueLight;b:@blue}",
                  " \na{c:#88f;b:#00f}"},
        SheetCase{"value_trimmed_and_may_contain_spaces",
                  "@def border   1px solid #333 ;x{border:@border;}", "x{border:1px solid #333;}"},
        SheetCase{"value_uses_earlier_variable", "@def base #111;@def frame @base;f{c:@frame}",
                  "f{c:#111}"},
        SheetCase{"later_definition_wins", "@def c 1;@def c 2;q{w:@c}", "q{w:2}"},
        SheetCase{"undefined_reference_stays", "a{c:@nothere;d:@}", "a{c:@nothere;d:@}"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(ConvertStyleSheetMap, ReturnsDefinitionsAndLogsEachUndefinedNameOnce)
{
    // Has to exist before the conversion runs, or the warnings would not be captured.
    Testing::LogCapture log;
    QString sheet = QStringLiteral("@def red #e04040; @def fontSizeTitle 14pt;"
                                   "a{c:@red;s:@missing} b{s:@missing}");
    const std::map<std::string, std::string> vars = QtHelpers::convertStyleSheet(sheet);
    EXPECT_EQ(vars,
              (std::map<std::string, std::string>{{"red", "#e04040"}, {"fontSizeTitle", "14pt"}}));
    int warnings = 0;
    for (const Log::Entry &e : log.entries())
        warnings += e.category == "QtHelpers" && e.text.find("@missing") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

}  // namespace
