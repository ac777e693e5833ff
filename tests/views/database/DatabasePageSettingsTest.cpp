/*
 * Feeds stored values into the page settings and checks which are taken over, adjusted or ignored,
 * then that writing them back yields the expected keys. A rejected value leaves the setting as it
 * was.
 */
#include "views/database/DatabasePageSettings.h"

#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quarvex;

namespace {

TEST(DatabasePageSettings, StoredValuesTheSliderCannotShowAreNormalisedOrIgnored)
{
    struct Case
    {
        const char *what;
        int32_t stored;
        int expected;
    };
    const Case cases[] = {
        {"a slider step", 150, 150},  {"between two steps: the lower", 353, 350},
        {"the largest", 600, 600},    {"too large: kept", 700, 350},
        {"too small: kept", 99, 350},
    };
    for (const Case &c : cases) {
        // A fresh object per case, so 700 and 99 both leave the initial 350 in place instead of an
        // earlier case's value.
        DatabasePageSettings settings;
        Properties block;
        block.setParam("thumbnailSize", c.stored);
        settings.configure(&block);
        EXPECT_EQ(settings.thumbnailSize.value(), c.expected) << c.what;
    }
}

TEST(DatabasePageSettings, SortModeMustBeOneThePageOffers)
{
    DatabasePageSettings settings;
    // Set before configure(), which checks the stored mode against it: 9 is accepted, while 10 is
    // ignored and the earlier 9 survives.
    settings.sortModeCount = kFirstTagSortMode + 2;  // two tag columns
    Properties block;
    block.setParam("sortMode", int32_t(9));
    settings.configure(&block);
    EXPECT_EQ(settings.sortMode.value(), 9);
    block.setParam("sortMode", int32_t(10));
    settings.configure(&block);
    EXPECT_EQ(settings.sortMode.value(), 9);

    // Written back as read, with the keys the project file has always had.
    Properties written;
    settings.configuration(&written);
    int32_t mode = 0;
    ASSERT_TRUE(written.param("sortMode", mode));
    EXPECT_EQ(mode, 9);
    for (const char *key : {"reverseSort", "textFilter", "annotationFilter", "commentFilter",
                            "showLabelThumbnails", "thumbnailSize"})
        EXPECT_TRUE(written.hasParam(key)) << key;
}

}  // namespace
