/*
 * Checks a 256-entry table that sends label values to positions in the layer's label list. Rows
 * are gathered from the layer and from the pixels of all frames, the table travels through
 * Properties as a flat list of value and position pairs, and a replace run rewrites every frame at
 * once.
 */
#include "tools/labelmap/ReplaceValuesLogic.h"

#include "LabelMapScene.h"

#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

TEST(ReplaceValuesTable, RowsListTheLayerThenEveryOtherValueOfAnyFrame)
{
    Testing::LabelMapScene scene(8, 8, 2, 3);
    scene.labels(0).at(1, 1, 0) = 7;
    scene.labels(2).at(2, 2, 1) = 9;  // only in a frame that is not shown
    // Value 2 is label B's own, so it adds no row: three labels plus the foreign values 7 and 9
    // make five.
    scene.labels(1).at(3, 3, 1) = 2;
    ReplaceValuesTable logic;
    logic.setIdentity(scene.layerDefinition());

    const auto rows = logic.rows(&scene.labelMap(), scene.layerDefinition());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "Background");
    EXPECT_EQ(rows[2].name, "B");
    EXPECT_EQ(rows[2].position, 2);
    EXPECT_TRUE(rows[2].isLayerLabel);
    EXPECT_EQ(rows[3].name, "[Value 7]");
    EXPECT_EQ(rows[4].name, "[Value 9]");
    EXPECT_FALSE(rows[4].isLayerLabel);
    // A value the layer does not know starts at position 0, the first label.
    EXPECT_EQ(rows[4].position, 0);
    EXPECT_TRUE(logic.isOwnLabel(2, scene.layerDefinition()));
    EXPECT_FALSE(logic.isOwnLabel(9, scene.layerDefinition()));
}

// A table from a larger layer must not index past this layer's three labels.
TEST(ReplaceValuesTable, StoredMappingsAreReadSafely)
{
    Testing::LabelMapScene scene(4, 4, 1);
    const auto &layer = scene.layerDefinition();
    struct Case
    {
        const char *what;
        std::vector<int> mappings;
        bool read;
        std::vector<std::pair<uint8_t, int>> expected;  // value, entry
    };
    // Mappings are read in pairs: {3, 7, 2, 9, 1, 0} sends 3 to 7, 2 to 9 and 1 to 0. Positions 7
    // and 9 lie past the three labels, so 2 falls back to itself and 3, which is no label here, to
    // 0.
    const Case cases[] = {
        {"position_beyond_the_list_becomes_identity",
         {3, 7, 2, 9, 1, 0},
         true,
         {{3, 0}, {2, 2}, {1, 0}}},
        {"values_outside_0_to_255_are_skipped", {-1, 1, 300, 2, 2, 1}, true, {{2, 1}, {255, 0}}},
        {"odd_length_is_ignored", {1, 2, 3}, false, {{1, 1}, {2, 2}}},
        {"pairs_for_some_values_zero_the_rest", {2, 1}, true, {{2, 1}, {1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceValuesTable logic;
        // A list of odd length is refused and leaves this identity standing, while an accepted one
        // also clears the values it does not name.
        logic.setIdentity(layer);
        Properties stored;
        stored.setParam("mappings", c.mappings);
        EXPECT_EQ(logic.configure(&stored, &layer), c.read);
        for (const auto &[value, entry] : c.expected)
            EXPECT_EQ(logic.entry(value, layer), entry) << int(value);
    }

    // Written and read back on a fresh tool: the same table.
    ReplaceValuesTable logic;
    logic.setIdentity(layer);
    logic.setEntry(7, 2);
    Properties written;
    logic.configuration(&written);
    std::vector<int> mappings;
    ASSERT_TRUE(written.param("mappings", mappings));
    // 256 values with two numbers each.
    EXPECT_EQ(mappings.size(), 512u);
    ReplaceValuesTable restored;
    restored.configure(&written, &layer);
    EXPECT_EQ(restored.table(), logic.table());
}

TEST(ReplaceValuesTable, ReplacesInEveryFrameOrDoesNothingForIdentity)
{
    Testing::LabelMapScene scene(6, 6, 2, 3);
    for (int f = 0; f < 3; ++f) {
        scene.labels(f).at(1, 1, 0) = 1;
        scene.labels(f).at(2, 2, 1) = 2;
    }
    scene.labels(2).at(4, 4, 1) = 9;
    ReplaceValuesTable logic;
    logic.setIdentity(scene.layerDefinition());
    uint64_t timestamp = scene.layer().dataTimestamp();

    // Identity with an extra value: 9 goes to the first label (the background).
    EXPECT_TRUE(logic.replace(scene.layer(), scene.layerDefinition()));
    EXPECT_EQ(scene.labels(2).at(4, 4, 1), 0);
    EXPECT_GT(scene.layer().dataTimestamp(), timestamp);

    // A pure identity changes nothing.
    timestamp = scene.layer().dataTimestamp();
    EXPECT_FALSE(logic.replace(scene.layer(), scene.layerDefinition()));
    EXPECT_EQ(scene.layer().dataTimestamp(), timestamp);

    // Swap A and B in all three frames.
    logic.setEntry(1, 2);
    // Each voxel must be looked up once from its old value; replacing 1 and then 2 in turn would
    // merge both labels.
    logic.setEntry(2, 1);
    EXPECT_TRUE(logic.replace(scene.layer(), scene.layerDefinition()));
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(scene.labels(f).at(1, 1, 0), 2) << f;
        EXPECT_EQ(scene.labels(f).at(2, 2, 1), 1) << f;
    }
}

}  // namespace
