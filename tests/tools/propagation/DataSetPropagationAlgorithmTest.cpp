/*
 * Runs the propagation algorithm on its own on a short image sequence and checks which frames it
 * writes, in which order and with which status. A table of cases feeds one parameterized body: a
 * case paints key frames, moves the focus to the start frame and sets method, mode and direction
 * before compute(). The frame list read back afterwards must equal the list collected from the
 * signal during the run, and the written frames must overlap the true disc. A second test selects
 * the background as a label while it is locked and checks that no pixel moves.
 */
#include "tools/propagation/DataSetPropagationAlgorithm.h"

#include "SequenceScene.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Algo = DataSetPropagationAlgorithm;
using Testing::SequenceScene;

// Method, mode and direction are plain ints, so a case can also hold a value the algorithm does
// not know, such as method 7 in the last row.
struct PassCase
{
    // Becomes part of the generated test's name, so it has to be unique and made of letters and
    // digits, without spaces.
    const char *name;
    int algorithm, mode, direction;
    std::vector<int> keyFrames;  // besides frame 0, which the scene labels
    int start;
    // Compared as a whole vector, so the order counts: the case that runs both ways expects 5 down
    // to 0 first and then 7 up to 11.
    std::vector<std::size_t> written;
    int status;
};

// The parameter is the whole case, so a new combination needs a new row in the table and no new
// test body.
class PropagationPasses : public ::testing::TestWithParam<PassCase>
{
};

// Which frames each combination of method, mode and direction writes, in which order, and how
// it ends.
TEST_P(PropagationPasses, WriteTheFramesOfTheirMode)
{
    const PassCase c = GetParam();
    SequenceScene scene;
    for (int f : c.keyFrames)
        scene.paintDisc(f, f);
    if (c.start != 0) {  // the start frame must be the only labelled one before it
        // Clearing the pixels is not enough: the layer also keeps a flag per frame that tells
        // whether it has labels, and both have to say that frame 0 is empty.
        scene.labelMap().mem(0)->as<uint8_t>()->fill(0);
        scene.layer().setHasData(0, false, false);
    }
    // The algorithm is given no start index; it starts at the frame in focus, so the focus is set
    // before compute().
    scene.image().selection().setFocus(c.start);
    // Label 1 is the one to move. The empty braces make an array of 256 false flags, so no label
    // is locked.
    Algo algorithm(scene.image(), scene.labelMap(), {1}, {}, {0, 1, 2});
    algorithm.algorithm.setValue(c.algorithm);
    algorithm.propagationMode.setValue(c.mode);
    algorithm.propagationDir.setValue(c.direction);
    algorithm.maxIterations.setValue(30);
    std::vector<std::size_t> announced;
    // Connected before compute(), because the frames are announced while it runs. Comparing with
    // the same expected list shows that a written frame is announced once and in writing order.
    algorithm.framePropagated.connect([&](std::size_t f) { announced.push_back(f); });
    Testing::RecordingProgress progress;
    algorithm.setProgress(&progress);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), c.status);
    EXPECT_EQ(algorithm.propagatedFrames(), c.written);
    EXPECT_EQ(announced, c.written);
    // For two discs of equal area a Dice of 0.8 means that 80 % of their pixels coincide. Cases
    // that write nothing skip this loop and rest on the status and the two empty lists.
    for (std::size_t f : c.written)
        EXPECT_GE(scene.dice(int(f), int(f)), 0.8) << "frame " << f;
}

constexpr int kOk = Algorithm::Success;
// The sequence has frames 0 to 11. With a key frame at 5, tracking in stop mode ends at 4, while
// replace-reference mode goes on through 5 to 11. Overwrite mode leaves a labelled last frame
// alone and ends at 10. Interpolation needs a labelled far end: with keys 4 and 8, overwrite spans
// 0 to 8 at once and rewrites 4, while replace-reference with keys 4, 5 and 8 fills 1 to 3, finds
// nothing between 4 and 5, then fills 6 and 7.
INSTANTIATE_TEST_SUITE_P(Modes, PropagationPasses,
                         ::testing::Values(PassCase{"trackingStopsAtTheNextKeyFrame",
                                                    Algo::ALGO_IMAGE,
                                                    Algo::MODE_STOP,
                                                    Algo::DIR_FORWARD,
                                                    {5},
                                                    0,
                                                    {1, 2, 3, 4},
                                                    kOk},
                                           PassCase{"trackingTakesKeyFramesAsReference",
                                                    Algo::ALGO_IMAGE,
                                                    Algo::MODE_REPLACE_REFERENCE,
                                                    Algo::DIR_FORWARD,
                                                    {5},
                                                    0,
                                                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                                    kOk},
                                           PassCase{"trackingEndsAtALabelledLastFrame",
                                                    Algo::ALGO_IMAGE,
                                                    Algo::MODE_OVERWRITE,
                                                    Algo::DIR_FORWARD,
                                                    {11},
                                                    0,
                                                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                                    kOk},
                                           PassCase{"backwardThenForward",
                                                    Algo::ALGO_IMAGE,
                                                    Algo::MODE_REPLACE_REFERENCE,
                                                    Algo::DIR_BOTH,
                                                    {6},
                                                    6,
                                                    {5, 4, 3, 2, 1, 0, 7, 8, 9, 10, 11},
                                                    kOk},
                                           PassCase{"interpolationToTheFarthestKeyFrame",
                                                    Algo::ALGO_INTERPOLATION,
                                                    Algo::MODE_OVERWRITE,
                                                    Algo::DIR_FORWARD,
                                                    {4, 8},
                                                    0,
                                                    {1, 2, 3, 4, 5, 6, 7},
                                                    kOk},
                                           PassCase{"interpolationSkipsAdjacentKeyFrames",
                                                    Algo::ALGO_INTERPOLATION,
                                                    Algo::MODE_REPLACE_REFERENCE,
                                                    Algo::DIR_FORWARD,
                                                    {4, 5, 8},
                                                    0,
                                                    {1, 2, 3, 6, 7},
                                                    kOk},
                                           PassCase{"bothStopAtTheKeyFrame",
                                                    Algo::ALGO_BOTH,
                                                    Algo::MODE_STOP,
                                                    Algo::DIR_FORWARD,
                                                    {4},
                                                    0,
                                                    {1, 2, 3},
                                                    kOk},
                                           PassCase{"interpolationWithoutKeyFrame",
                                                    Algo::ALGO_INTERPOLATION,
                                                    Algo::MODE_REPLACE_REFERENCE,
                                                    Algo::DIR_FORWARD,
                                                    {},
                                                    0,
                                                    {},
                                                    Algo::NothingPropagated},
                                           PassCase{"unknownMethod",
                                                    7,
                                                    Algo::MODE_REPLACE_REFERENCE,
                                                    Algo::DIR_FORWARD,
                                                    {},
                                                    0,
                                                    {},
                                                    Algo::NothingPropagated}),
                         [](const auto &info) { return std::string(info.param.name); });

// Label 0 never moves as a selected label; locked labels, the background included, stay.
TEST(DataSetPropagationAlgorithm, BackgroundIsNeverSelectedAndLockedBackgroundStays)
{
    // Three frames with the start at frame 0 leave frames 1 and 2 to be written.
    SequenceScene scene(3);
    std::array<bool, 256> locked{};
    locked[0] = true;
    // Created before the algorithm, so the warning is caught whether it is logged on construction
    // or during compute().
    Testing::LogCapture log;
    Algo algorithm(scene.image(), scene.labelMap(), {0, 1}, locked, {0, 1, 2});
    algorithm.algorithm.setValue(Algo::ALGO_IMAGE);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_TRUE(
        log.contains(Log::Warning, "Vindra.LabelMapPropagationActionAlgorithm",
                     "Beware that the background is locked and it will not be overwritten"));
    // Every voxel of frames 1 and 2 was background, which is locked: nothing changes.
    EXPECT_EQ(scene.dice(1, 1), 0.0);
    EXPECT_EQ(scene.dice(2, 2), 0.0);
    // Both frames still count as propagated although none of their pixels changed: the list tells
    // which frames were processed, not which ones differ.
    EXPECT_EQ(algorithm.propagatedFrames().size(), 2u);
}

}  // namespace
}  // namespace Quarvex
