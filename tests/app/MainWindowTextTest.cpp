/*
 * Checks the main window's text and number helpers as plain functions, without creating a window.
 * Tables and single calls fix the exact tooltip text, the shortening of long names, the resolution
 * limit and the renewal intervals, including their fallbacks for unusable input.
 */
#include "app/MainWindowText.h"

#include <gtest/gtest.h>

namespace Quarvex::Vindra {
namespace {

TEST(MainWindowText, ImageNameTooltipShowsGroupingOnlyWhenItFitsTheLevels)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> values;
        std::vector<std::string> levels;
        const char *tooltip;
    };
    // Each value is "key|||label", matched to the level at the same position.
    const Case cases[] = {
        {"key and label", {"42|||Knee"}, {"Study"}, "CT\n\nStudy: Knee(ID: 42)"},
        {"no separator is a key", {"Knee"}, {"Study"}, "CT\n\nStudy: (ID: Knee)"},
        {"empty key", {"|||Knee"}, {"Study"}, "CT\n\nStudy: Knee"},
        {"third part dropped", {"1|||A|||B"}, {"Patient"}, "CT\n\nPatient: A(ID: 1)"},
        {"two levels",
         {"p|||Ann", "s|||Head"},
         {"Patient", "Study"},
         "CT\n\nPatient: Ann(ID: p)\nStudy: Head(ID: s)"},
        {"fewer values than levels", {"1|||A"}, {"Patient", "Study"}, "CT\n"},
        {"no levels", {}, {}, "CT\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageNameTooltip(QStringLiteral("CT"), c.values, c.levels).toStdString(),
                  c.tooltip);
    }
}

TEST(MainWindowText, LongProjectNamesKeepHeadAndTail)
{
    EXPECT_EQ(topBarProjectName(QStringLiteral("Short")), QStringLiteral("Short"));
    // 36 characters: the first 11 and the last 11, "Z0123456789", are kept.
    const QString longName = QStringLiteral("abcdefghijkLMNOPQRSTUVWXYZ0123456789");
    EXPECT_EQ(topBarProjectName(longName),
              QStringLiteral("abcdefghijk [...] ") + longName.right(11));
}

TEST(MainWindowText, ResolutionAndRenewalIntervals)
{
    EXPECT_TRUE(displayResolutionTooLow(1280, 720, 1));
    EXPECT_FALSE(displayResolutionTooLow(1280, 720, 2));
    EXPECT_FALSE(displayResolutionTooLow(1920, 1080, 1));

    using std::chrono::milliseconds;
    // Four fifths of the given time: 100000 gives 80000. A negative time falls back to 6000.
    EXPECT_EQ(lockRefreshIntervalMs(milliseconds(100000)), 80000);
    EXPECT_EQ(lockRefreshIntervalMs(milliseconds(-5)), 6000);
    EXPECT_EQ(tokenRefreshIntervalMs(milliseconds(10000)), 8000);
    // Only whole seconds count: 900 has none and gets the fallback, while 10999 counts as 10 s and
    // gives 8000.
    EXPECT_EQ(tokenRefreshIntervalMs(milliseconds(900)), 1500000);
    EXPECT_EQ(tokenRefreshIntervalMs(milliseconds(10999)), 8000);
}

}  // namespace
}  // namespace Quarvex::Vindra
