/*
 * Drives propagation through the tool's logic instead of the bare algorithm and checks what the
 * user gets to see: reports, tool tips, frame types, the focus, undo levels and moved landmarks.
 * The fixture starts the logic on a labelled sequence and selects label 1. A typical test then
 * sets method, mode and direction, calls run() with a function that does the work on another
 * thread, and reads the report and lastRun(). The run state is checked apart from this, as it
 * depends on the selected labels, the frame in focus and the settings.
 */
#include "tools/propagation/LabelPropagationLogic.h"

#include "SequenceScene.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <gtest/gtest.h>

#include <thread>

namespace Quarvex {
namespace {

using Testing::LogCapture;
using Testing::RecordingProgress;
using Testing::SequenceScene;
using Algo = DataSetPropagationAlgorithm;
using Report = LabelPropagationLogic::Report;

// Runs the work as the page does, on a thread of its own, and waits for it.
void onWorker(const std::function<void(Progress &)> &work)
{
    RecordingProgress progress;
    // The lambda refers to objects of this function, so the thread is joined before they go out of
    // scope. Destroying a thread that was not joined would also end the program.
    std::thread worker([&] { work(progress); });
    worker.join();
}

struct Propagation : ::testing::Test
{
    SequenceScene scene;
    // Declared after the scene, so it is destroyed before the scene it was started on.
    std::unique_ptr<LabelPropagationLogic> logic;

    void SetUp() override
    {
        logic = scene.start<LabelPropagationLogic>();
        scene.selectLabels({1});
    }
    void settings(int algorithm, int mode, int direction)
    {
        // Changes the values only. A test that reads the run state after changing a setting can
        // call updateRunState() to bring it up to date.
        logic->algorithm.setValue(algorithm);
        logic->propagationMode.setValue(mode);
        logic->propagationDir.setValue(direction);
    }
};

// Tracking forward from frame 0 fills frames 1-11 with the moving disc, marks them as propagated
// and records one undo level; undo takes them back.
TEST_F(Propagation, TrackingFollowsTheMovingDisc)
{
    settings(Algo::ALGO_IMAGE, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    ASSERT_TRUE(logic->runState().enabled) << logic->runState().toolTip.toStdString();
    // Counted first, as the scene may already have undo levels of its own; the tests compare the
    // difference.
    const std::size_t levelsBefore = scene.levels().size();

    const Report report = logic->run(onWorker);
    EXPECT_EQ(report.kind, Report::Kind::None) << report.text.toStdString();
    // Fatal, since the loop below would otherwise report the same failure for frame after frame.
    ASSERT_EQ(logic->lastRun()->propagatedFrames().size(), 11u);
    for (int f = 1; f < scene.frames; ++f) {
        EXPECT_GE(scene.dice(f, f), 0.85) << "frame " << f;
        EXPECT_EQ(scene.frameType(f), FrameInfoDataComponent::Propagated) << f;
        EXPECT_TRUE(scene.layer().hasData()[std::size_t(f)]) << f;
    }
    // The start frame is a source, not a result, and keeps its type, while the focus moves on to
    // the last frame written.
    EXPECT_EQ(scene.frameType(0), FrameInfoDataComponent::Annotated);
    EXPECT_EQ(scene.image().selection().focus(), scene.frames - 1);
    const std::vector<std::string> levels = scene.levels();
    // Eleven frames were written, but they form one undo level, so a single step back clears them
    // all.
    ASSERT_EQ(levels.size(), levelsBefore + 1);
    EXPECT_EQ(levels.back(), "Propagate Label Map");

    scene.shared.undo.previous();
    for (int f : {1, 6, 11})
        EXPECT_EQ(scene.dice(f, f), 0.0) << f;
    // The start frame was not written by the run, so undoing must leave its disc as it was.
    EXPECT_GE(scene.dice(0, 0), 0.99);
}

// Interpolation between key frames 0 and 10 puts the disc of frame 5 halfway.
TEST_F(Propagation, InterpolationPlacesTheMiddleFrameHalfway)
{
    scene.paintDisc(10, 10);
    settings(Algo::ALGO_INTERPOLATION, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    const Report report = logic->run(onWorker);
    EXPECT_EQ(report.kind, Report::Kind::None) << report.text.toStdString();
    // Only frames between the two key frames are filled. Frame 10 is a source, and frame 11 has no
    // labelled frame after it to interpolate towards.
    const std::vector<std::size_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(logic->lastRun()->propagatedFrames(), expected);
    const Eigen::Vector2d middle = scene.centroid(5);
    // Frame 5 is the midpoint of 0 and 10, so its disc should sit where the moving disc really is
    // at that time, to within 1.5 pixels.
    EXPECT_LT((middle - SequenceScene::centre(5)).norm(), 1.5) << middle.transpose();
    EXPECT_GE(scene.dice(10, 10), 0.99);  // the key frame stays
    EXPECT_EQ(scene.dice(11, 11), 0.0);   // nothing beyond it
}

// The outcomes the user meets: an unlabelled start frame, a cancel after three frames, locked
// labels that stay where they are.
TEST_F(Propagation, StartFrameWithoutLabelsWritesNothing)
{
    settings(Algo::ALGO_IMAGE, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    scene.image().selection().setFocus(3);
    EXPECT_FALSE(logic->runState().enabled);
    EXPECT_EQ(logic->runState().toolTip, "This frame does not have labels.");
    const std::size_t levelsBefore = scene.levels().size();
    LogCapture log;
    // run() is called although the run state forbids it, to show that the work itself also refuses
    // an empty start frame and reports it as an error.
    const Report report = logic->run(onWorker);
    EXPECT_EQ(logic->lastRun()->status(), Algo::NothingPropagated);
    EXPECT_EQ(report.kind, Report::Kind::Error);
    EXPECT_TRUE(report.text.startsWith("This propagation is not possible."));
    EXPECT_TRUE(log.contains(Log::Error, "Label Propagation", "Starting Frame: 3 has no data."));
    // A run that wrote nothing must not leave an empty undo level behind.
    EXPECT_EQ(scene.levels().size(), levelsBefore);
    for (int f = 1; f < scene.frames; ++f)
        EXPECT_EQ(scene.dice(f, f), 0.0) << f;
}

TEST_F(Propagation, CancelKeepsTheFramesWrittenSoFar)
{
    settings(Algo::ALGO_IMAGE, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    RecordingProgress progress;
    // Cancels at step 4 of "Computing": frames 1 to 3 are complete by then, and frame 4 is not
    // written.
    progress.cancelAt("Computing", 4);
    const std::size_t levelsBefore = scene.levels().size();
    // onWorker creates its own progress object, so this test needs a runner that passes on the one
    // set to cancel.
    const Report report = logic->run([&](const std::function<void(Progress &)> &work) {
        std::thread worker([&] { work(progress); });
        worker.join();
    });
    EXPECT_EQ(report.kind, Report::Kind::Information);
    EXPECT_EQ(report.text, "Propagation interrupted");
    const std::vector<std::size_t> kept{1, 2, 3};
    EXPECT_EQ(logic->lastRun()->propagatedFrames(), kept);
    for (int f = 1; f <= 3; ++f) {
        EXPECT_GE(scene.dice(f, f), 0.85) << f;
        EXPECT_EQ(scene.frameType(f), FrameInfoDataComponent::Propagated) << f;
    }
    for (int f = 4; f < scene.frames; ++f)
        EXPECT_EQ(scene.dice(f, f), 0.0) << f;
    // The three frames that were kept can be undone, as one level like a complete run.
    EXPECT_EQ(scene.levels().size(), levelsBefore + 1);
}

TEST_F(Propagation, LockedLabelsAreNeverOverwritten)
{
    // "Other" (2) fills a band across the disc's path on frame 6, and is locked.
    MemImage &frame6 = *scene.labelMap().mem(6);
    // The band is 4 pixels wide and 24 high, at x 26 to 29 and y 20 to 43.
    for (int y = 20; y < 44; ++y)
        for (int x = 26; x < 30; ++x)
            frame6.setValueAt(x, y, 0, 0, 2);
    scene.shared.labelMap.locked = {false, false, true};
    // The flags are indexed by label value, so the third one locks Other. Assigning them does not
    // notify the logic; the signal does.
    scene.shared.labelMap.changed.emitSignal();
    // Overwrite mode does not stop at frame 6 for having labels already, so the lock alone
    // protects the band.
    settings(Algo::ALGO_IMAGE, Algo::MODE_OVERWRITE, Algo::DIR_FORWARD);
    logic->run(onWorker);
    for (int y = 20; y < 44; ++y)
        for (int x = 26; x < 30; ++x)
            ASSERT_EQ(frame6.valueAt(x, y, 0), 2) << x << "," << y;
    // The band cuts a piece out of the disc on frame 6. That gap must not be carried on: one frame
    // later the disc is whole again.
    EXPECT_GE(scene.dice(7, 7), 0.85);
}

// A landmark at the disc's centre follows it frame by frame.
TEST_F(Propagation, ALandmarkFollowsTheDisc)
{
    // Landmarks are stored in world coordinates while the disc's centre is given in pixels, so it
    // is converted with the geometry of the frame itself.
    const auto world = [&](int f) {
        const Eigen::Vector2d c = SequenceScene::centre(f);
        return scene.image().get(f)->pixelToWorld(Eigen::Vector3d(c.x(), c.y(), 0));
    };
    GeometricAnnotation landmark;
    landmark.geometry = world(0);
    scene.annotations().add(0, landmark);
    // Switches the run from label maps to annotations; the run state below is then judged by the
    // landmark on frame 0.
    logic->setDataType(LabelPropagationLogic::DataType::Annotations);
    ASSERT_EQ(logic->dataType(), LabelPropagationLogic::DataType::Annotations);
    ASSERT_TRUE(logic->runState().enabled) << logic->runState().toolTip.toStdString();
    settings(Algo::ALGO_IMAGE, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    const std::size_t levelsBefore = scene.levels().size();

    logic->run(onWorker);
    for (int f = 1; f < scene.frames; ++f) {
        const auto &list = scene.annotations().data()[std::size_t(f)];
        // One landmark per frame, neither lost nor doubled. Fatal, because list[0] is read next.
        ASSERT_EQ(list.size(), 1u) << f;
        // The geometry is a variant; std::get throws if the landmark came back as another kind of
        // shape.
        const auto &point = std::get<Eigen::Vector3d>(list[0].geometry);
        EXPECT_LT((point - world(f)).norm(), 1.0) << "frame " << f << ": " << point.transpose();
    }
    EXPECT_EQ(scene.levels().size(), levelsBefore);  // annotations are not undoable
}

// Why the run cannot start, as its tool tip tells.
TEST_F(Propagation, RunStateNamesWhatIsMissing)
{
    settings(Algo::ALGO_IMAGE, Algo::MODE_REPLACE_REFERENCE, Algo::DIR_FORWARD);
    logic->updateRunState();
    EXPECT_TRUE(logic->runState().enabled);
    // The background does not count as a label to propagate, so selecting it alone is the same as
    // selecting nothing.
    scene.selectLabels({0});
    EXPECT_EQ(logic->runState().toolTip, "No labels selected.");
    scene.selectLabels({1});
    // The last frame gets labels first; otherwise the missing labels, not the missing frames,
    // would be the reason given.
    scene.paintDisc(11, 11);
    scene.image().selection().setFocus(11);
    EXPECT_FALSE(logic->runState().enabled);
    EXPECT_EQ(logic->runState().toolTip, "No frames to propagate to.");
    // From frame 11 nothing lies ahead, but running both ways also covers frames 10 down to 0.
    logic->propagationDir.setValue(Algo::DIR_BOTH);
    logic->updateRunState();
    EXPECT_TRUE(logic->runState().enabled);

    SequenceScene single(1);
    // A single frame has no other frame to propagate to.
    EXPECT_FALSE(logic->isDataSetCompatible(*single.dataSet));
    EXPECT_TRUE(logic->isDataSetCompatible(*scene.dataSet));
}

// The settings are the algorithm's parameters; without the segmentation type only tracking is
// offered.
TEST_F(Propagation, SettingsAndOfferedMethods)
{
    Properties p;
    logic->configuration(&p);
    // The fallbacks 0 and -1 differ from the expected values, so a parameter that was not written
    // fails the check.
    EXPECT_EQ(p.param("maxIterationsInterpolation", 0), 100);
    EXPECT_EQ(p.param("propagationMode", -1), 1);
    EXPECT_EQ(logic->offeredAlgorithms().size(), 3u);
    EXPECT_EQ(logic->dataTypes().size(), 2u);

    // Three frames are enough to propagate, so what is offered here depends on the project type
    // alone.
    SequenceScene annotationsOnly(3, ProjectType::GeometricAnnotations);
    auto other = annotationsOnly.start<LabelPropagationLogic>();
    EXPECT_EQ(other->offeredAlgorithms(), std::vector<int>{Algo::ALGO_IMAGE});
    EXPECT_EQ(other->dataTypes(), std::vector<LabelPropagationLogic::DataType>{
                                      LabelPropagationLogic::DataType::Annotations});
}

}  // namespace
}  // namespace Quarvex
