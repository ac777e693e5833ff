/*
 * Checks the functions that turn plain values into what the annotation display shows: the focus
 * label, slider notches, window/level target, starting opacity, interpolation mode and the
 * combined opacity state. No widget or display is created; inputs go in as values and results are
 * compared directly. Several tests run a table of cases, while the opacity test changes one input
 * object step by step, so each of its stages inherits the settings of the stage before.
 */
#include "views/annotation/DisplayDecisions.h"

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::DisplayDecisions;

TEST(DisplayDecisions, FocusLabelIsSizedForItsWidestText)
{
    struct Case
    {
        int focused, count;
        const char *text, *widest;
    };
    // The focused index counts from 0 but is shown from 1. The widest text replaces the current
    // number by as many eights as the count has digits, so 100 gives "888/100" and a label sized
    // for it need not change width.
    for (const Case &c : {Case{0, 12, "1/12", "88/12"}, Case{11, 12, "12/12", "88/12"},
                          Case{0, 2, "1/2", "8/2"}, Case{99, 100, "100/100", "888/100"}}) {
        EXPECT_EQ(focusLabelText(c.focused, c.count), c.text);
        EXPECT_EQ(focusLabelWidestText(c.count), c.widest);
    }
}

TEST(DisplayDecisions, FrameNotchesFollowTheirPrecedence)
{
    struct Case
    {
        FrameState frame;
        bool marked;
        QColor color;
    };
    const QColor typeOne(0, 200, 0, 50), data(0, 200, 0, 100), considered(200, 0, 0, 100);
    // The first flag that is true decides the colour, whatever the later ones say. Each row clears
    // one more flag to uncover the next colour.
    for (const Case &c :
         {Case{{true, true, true}, true, typeOne}, Case{{false, true, true}, true, data},
          Case{{false, false, true}, true, considered},
          Case{{false, false, false}, false, QColor()}}) {
        const auto [marked, color] = frameNotch(c.frame);
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(color, c.color);
        // An unmarked frame has to return an invalid colour, and a marked one a valid colour.
        EXPECT_EQ(color.isValid(), c.marked);
    }
}

TEST(DisplayDecisions, NotchRunsMergeEqualNeighbours)
{
    const QColor green(0, 200, 0, 100), red(200, 0, 0, 100);
    // Marks: 2-4 green, 5 red (touching, other colour), 9 green up to the last value.
    auto marks = [&](int v) -> std::pair<bool, QColor> {
        if (v >= 2 && v <= 4)
            return {true, green};
        if (v == 5)
            return {true, red};
        if (v == 9)
            return {true, green};
        return {false, QColor()};
    };
    // The range includes both ends, but a run's end is exclusive: marks 2 to 4 become {2, 5}. The
    // mark on the last value, 9, still closes its run at 10.
    EXPECT_EQ(notchRuns(0, 9, marks),
              (std::vector<NotchRun>{{2, 5, green}, {5, 6, red}, {9, 10, green}}));
    EXPECT_EQ(notchRuns(3, 3, marks), (std::vector<NotchRun>{{3, 4, green}}));
    // A reversed range and an empty mark function both give no runs.
    EXPECT_TRUE(notchRuns(5, 4, marks).empty());
    EXPECT_TRUE(notchRuns(0, 9, {}).empty());
    // One mark among thousands is one run.
    auto single = [](int v) { return std::make_pair(v == 1234, QColor(Qt::red)); };
    EXPECT_EQ(notchRuns(0, 9999, single), (std::vector<NotchRun>{{1234, 1235, QColor(Qt::red)}}));
}

TEST(DisplayDecisions, DatasetsDecideWindowLevelTargetAndStartingOpacity)
{
    // 2D images force "2D" and disable the choice; volumes keep the user's choice.
    EXPECT_EQ(windowLevelTarget(false, 1).index, 0);
    EXPECT_FALSE(windowLevelTarget(false, 1).enabled);
    EXPECT_EQ(windowLevelTarget(true, 1).index, 1);
    EXPECT_TRUE(windowLevelTarget(true, 0).enabled);

    struct Case
    {
        int value;
        bool activeLayer, hasData;
        int expected;
    };
    // The value is halved only when it equals the maximum, a label layer is active and there is no
    // data yet. A value of 70 is kept because it is below 100.
    for (const Case &c : {Case{100, true, false, 50}, Case{100, true, true, 100},
                          Case{100, false, false, 100}, Case{70, true, false, 70}})
        EXPECT_EQ(initialLabelOpacity3D(c.value, 100, c.activeLayer, c.hasData), c.expected)
            << c.value << c.activeLayer << c.hasData;
    // Integer division: 99 / 2 gives 49.
    EXPECT_EQ(initialLabelOpacity3D(99, 99, true, false), 49);

    EXPECT_EQ(interpolationMode("Nearest Neighbour"), 0);
    EXPECT_EQ(interpolationMode("Linear"), 1);
    EXPECT_EQ(interpolationMode("Cubic"), 2);
    // An unknown name falls back to the same mode as "Linear".
    EXPECT_EQ(interpolationMode("something else"), 1);
}

TEST(DisplayDecisions, OpacitiesLinkOnlyForVolumes)
{
    OpacityInput in;
    in.slider2D = 30;
    in.slider3D = 80;
    in.hasActiveLabelLayer = true;
    in.showContoursSetting = true;

    in.linkSetting = true;
    // Linked, the 2D side takes over the 3D slider's 80, giving an alpha of 0.8 for both, and the
    // 2D slider is disabled with a tooltip.
    OpacityState volume = opacityState(in);
    EXPECT_TRUE(volume.linked);
    EXPECT_EQ(volume.slider2D, 80);
    EXPECT_FLOAT_EQ(volume.alpha2D, 0.8f);
    EXPECT_FLOAT_EQ(volume.alpha3D, 0.8f);
    EXPECT_FALSE(volume.slider2DEnabled);
    EXPECT_TRUE(volume.slider3DEnabled);
    EXPECT_FALSE(volume.slider2DToolTip.isEmpty());

    in.is3D = false;  // a 2D dataset: the link has no effect
    // The link setting is still on here, yet the 2D slider's own 30 counts again and gives 0.3.
    OpacityState flat = opacityState(in);
    EXPECT_FALSE(flat.linked);
    EXPECT_FLOAT_EQ(flat.alpha2D, 0.3f);
    EXPECT_TRUE(flat.slider2DEnabled);
    EXPECT_FALSE(flat.slider3DEnabled);
    EXPECT_FALSE(flat.container3DVisible);
    EXPECT_TRUE(flat.slider2DToolTip.isEmpty());

    // Hiding 2D labels hides contours and 2D annotations; hiding annotations hides them everywhere.
    in.is3D = true;
    in.linkSetting = false;
    in.visible2D = false;
    OpacityState hidden2D = opacityState(in);
    EXPECT_FALSE(hidden2D.contoursVisible);
    EXPECT_FALSE(hidden2D.annotations2D);
    EXPECT_TRUE(hidden2D.annotations3D);
    in.visible2D = true;
    in.geometricAnnotationsVisible = false;
    OpacityState noAnnotations = opacityState(in);
    EXPECT_TRUE(noAnnotations.contoursVisible);
    EXPECT_FALSE(noAnnotations.annotations2D || noAnnotations.annotations3D);
    // Without an active label layer the contours stay off although their setting is on, and the 3D
    // slider is disabled even for a volume.
    in.hasActiveLabelLayer = false;
    EXPECT_FALSE(opacityState(in).contoursVisible);
    EXPECT_FALSE(opacityState(in).slider3DEnabled);
}
