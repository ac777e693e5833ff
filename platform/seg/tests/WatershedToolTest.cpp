// Interactive segmentation from seeds: both blobs grow from their seeds, the checks made before
// a worker starts, locks, and aborting without touching the label map.

#include <Quarvex/Seg/WatershedTool.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quarvex;
using Seg::WatershedTool;

namespace {

/// Collects the stop reasons, whichever thread emits them, while it lives.
struct Stops
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> reasons;
    /// Last, so that its end (which waits for a slot still running) comes first.
    SignalReceiver receiver;
    explicit Stops(WatershedTool &tool)
    {
        tool.signalStopped.connect(&receiver, [this](int reason) {
            const std::lock_guard<std::mutex> lock(mutex);
            reasons.push_back(reason);
            changed.notify_all();
        });
    }
    int wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !reasons.empty(); });
        return reasons.back();
    }
};

void seedSphere(Testing::BlobVolume &v, const Eigen::Vector3i &c, int r, uint8_t value)
{
    for (int z = c.z() - r; z <= c.z() + r; ++z)
        for (int y = c.y() - r; y <= c.y() + r; ++y)
            for (int x = c.x() - r; x <= c.x() + r; ++x)
                if ((Eigen::Vector3i(x, y, z) - c).squaredNorm() <= r * r)
                    v.setLabel(x, y, z, value);
}

}  // namespace

TEST(WatershedTool, SeedsGrowToTheBlobsAndTheResultWaitsForApply)
{
    Testing::BlobVolume v = Testing::makeBlobVolume();
    seedSphere(v, v.blobA, 1, 1);
    seedSphere(v, v.blobB, 1, 2);
    for (int y = 0; y < 64; ++y)
        v.setLabel(2, y, 8, WatershedTool::kBackground);
    v.setLabel(60, 60, 2, 5);  // a locked label in the background
    GUI::RadiologyDisplay display;
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter(&display));
    tool.setLocking(5, true);
    Stops stops(tool);
    int progressed = 0;
    tool.signalProgress.connect(
        [&](int value, int max) { progressed = value == max ? 1 : progressed; });
    tool.startComputation();
    ASSERT_EQ(stops.wait(), WatershedTool::Completed);
    EXPECT_EQ(progressed, 1);
    EXPECT_TRUE(tool.hasResult());
    EXPECT_EQ(v.label(v.blobA.x() + 5, v.blobA.y(), v.blobA.z()), 0) << "not applied yet";

    ASSERT_TRUE(tool.applyResult());
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Eigen::Vector3i p(x, y, z);
                const double a = (p - v.blobA).cast<double>().norm();
                const double b = (p - v.blobB).cast<double>().norm();
                // Voxels a voxel away from a blob's edge either way; the edge itself may go
                // either way.
                const bool insideA = a <= v.blobRadius - 1.0, insideB = b <= v.blobRadius - 1.0;
                const bool outside = a > v.blobRadius + 1.0 && b > v.blobRadius + 1.0;
                if (x == 60 && y == 60 && z == 2)
                    continue;
                if (insideA || insideB || outside) {
                    ASSERT_EQ(v.label(x, y, z), insideA ? 1 : insideB ? 2 : 0) << p.transpose();
                }
            }
    EXPECT_EQ(v.label(60, 60, 2), 5);
    EXPECT_EQ(v.count(WatershedTool::kBackground), 0u);
    EXPECT_FALSE(tool.hasResult());
}

TEST(WatershedTool, MissingSeedsStopTheComputationAndSeedsCanBeRemoved)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(32, 32, 8);
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    Stops stops(tool);
    v.setLabel(10, 10, 4, 1);
    // The first start copies the seeds of the whole crop on its worker, which tells what is
    // missing; the tool is idle then.
    tool.startComputation();
    EXPECT_EQ(stops.wait(), WatershedTool::NoBackgroundSeeds);
    EXPECT_TRUE(tool.isIdle());
    // Later starts copy only what was written since (a stroke names the box it writes), and
    // tell at once.
    const Eigen::Vector3i at(10, 10, 4);
    v.labelMap->get()->mem(at, at)->as<uint8_t>()->at(10, 10, 4) = WatershedTool::kBackground;
    tool.startComputation();
    EXPECT_EQ(stops.reasons,
              (std::vector<int>{WatershedTool::NoBackgroundSeeds, WatershedTool::TooFewLabels}));
    EXPECT_TRUE(tool.isIdle());

    EXPECT_TRUE(tool.removeSeedsFromLabelMap(0));
    EXPECT_EQ(v.label(10, 10, 4), 0);
    EXPECT_FALSE(tool.removeSeedsFromLabelMap(0));

    // Imported background seeds land where the label map is empty.
    auto seeds = Testing::makeBlobVolume(32, 32, 8).labelMap;
    seeds->get()->mem()->as<uint8_t>()->at(3, 3, 3) = 1;
    seeds->get()->mem()->as<uint8_t>()->at(4, 3, 3) = 7;
    v.setLabel(4, 3, 3, 2);
    EXPECT_TRUE(tool.setBackgroundSeeds(*seeds, nullptr));
    EXPECT_EQ(v.label(3, 3, 3), WatershedTool::kBackground);
    EXPECT_EQ(v.label(4, 3, 3), 2);
    auto other = Testing::makeBlobVolume(16, 32, 8).labelMap;
    EXPECT_FALSE(tool.setBackgroundSeeds(*other, nullptr));
}

// The first start copies the seeds of the whole crop on its worker while the user may paint on:
// the run reads the seeds as they were at its start, and the next start sees the stroke.
TEST(WatershedTool, AStrokeWhileTheWorkerCopiesTheSeedsIsSeenByTheNextStart)
{
    Testing::BlobVolume v = Testing::makeBlobVolume();
    seedSphere(v, v.blobA, 1, 1);
    seedSphere(v, v.blobB, 1, 2);
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    Stops stops(tool);
    const auto stopped = [&](std::size_t n) {
        std::unique_lock<std::mutex> lock(stops.mutex);
        stops.changed.wait(lock, [&] { return stops.reasons.size() >= n; });
        return stops.reasons[n - 1];
    };
    tool.startComputation();
    // A stroke of background seeds, written as a stroke writes: the box named first.
    const Eigen::Vector3i lower(2, 0, 8), upper(2, 63, 8);
    auto *mem = v.labelMap->get()->mem(lower, upper)->as<uint8_t>();
    for (int y = 0; y < 64; ++y)
        mem->at(2, y, 8) = WatershedTool::kBackground;
    EXPECT_EQ(stopped(1), WatershedTool::NoBackgroundSeeds);
    EXPECT_EQ(v.count(WatershedTool::kBackground), 64u) << "the stroke is in the label map";
    tool.startComputation();
    EXPECT_EQ(stopped(2), WatershedTool::Completed);
}

TEST(WatershedTool, AbortLeavesTheLabelMapUnchanged)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(128, 128, 96);
    seedSphere(v, v.blobA, 2, 1);
    seedSphere(v, v.blobB, 2, 2);
    v.setLabel(120, 120, 90, WatershedTool::kBackground);
    const std::vector<uint8_t> before(
        static_cast<const uint8_t *>(std::as_const(*v.labelMap).mem()->rawPointer()),
        static_cast<const uint8_t *>(std::as_const(*v.labelMap).mem()->rawPointer())
            + 128 * 128 * 96);
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    Stops stops(tool);
    tool.startComputation();
    tool.abortComputation(true);
    const int reason = stops.wait();
    EXPECT_TRUE(reason == WatershedTool::Aborted || reason == WatershedTool::Completed);
    if (reason == WatershedTool::Aborted) {
        EXPECT_FALSE(tool.hasResult());
        EXPECT_FALSE(tool.applyResult());
    }
    const auto *after
        = static_cast<const uint8_t *>(std::as_const(*v.labelMap).mem()->rawPointer());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after));
    EXPECT_TRUE(tool.isIdle());
}

TEST(WatershedTool, ARestartSilencesTheReplacedRunAndTheDestructorDoesNotWait)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(160, 160, 120);
    seedSphere(v, v.blobA, 2, 1);
    seedSphere(v, v.blobB, 2, 2);
    v.setLabel(150, 150, 110, WatershedTool::kBackground);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool destroyed = false;
    auto tool = std::make_unique<WatershedTool>(v.image.get(), v.labelMap.get(),
                                                DisplayWidgetMultiAdapter());
    const auto record = [&](std::string what) {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(destroyed) << "a notification after the tool was destroyed: " << what;
        if (what != "progress")
            events.push_back(what);
        changed.notify_all();
    };
    tool->signalStarted.connect([&] { record("started"); });
    tool->signalProgress.connect([&](int, int) { record("progress"); });
    tool->signalStopped.connect([&](int reason) { record("stopped " + std::to_string(reason)); });

    // Two starts in a row: the first run is replaced before it reports its end.
    tool->startComputation();
    tool->startComputation();
    EXPECT_FALSE(tool->isIdle());
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return !events.empty() && events.back().rfind("stopped", 0) == 0; });
    }
    EXPECT_EQ(events.back(), "stopped 0");
    EXPECT_EQ(std::count(events.begin(), events.end(), "stopped 3"), 0)
        << "the replaced run reported its abort";
    EXPECT_TRUE(tool->isIdle());
    EXPECT_EQ(tool->resultFrame(), 0);

    // An abort reports reason 3 and makes the tool idle at once, before the worker has ended.
    tool->discardResult();
    events.clear();
    tool->startComputation();
    tool->abortComputation(false);
    EXPECT_TRUE(tool->isIdle());
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return !events.empty() && events.back().rfind("stopped", 0) == 0; });
    }
    EXPECT_EQ(events.back(), "stopped 3");
    EXPECT_FALSE(tool->hasResult());
    EXPECT_EQ(tool->resultFrame(), -1);

    // Destroyed while a run is under way: the run ends on its own and reports nothing more. The
    // tool notifies under its own lock, which the receiver's lock must never be held around.
    tool->startComputation();
    tool.reset();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
    }
}

TEST(WatershedTool, TheCropRegionBoundsTheWorkAndTheResult)
{
    Testing::BlobVolume v = Testing::makeBlobVolume();
    seedSphere(v, v.blobA, 1, 1);
    seedSphere(v, v.blobB, 1, 2);  // outside the crop below: not a seed of this run
    v.setLabel(v.blobA.x() + v.blobRadius + 3, v.blobA.y(), v.blobA.z(),
               WatershedTool::kBackground);
    v.setLabel(v.blobB.x(), v.blobB.y() - v.blobRadius - 3, v.blobB.z(),
               WatershedTool::kBackground);
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    // The left half of the image: x from 0 to 31.
    tool.setCropRegion(Eigen::Vector3i(32, 64, 16), Eigen::Vector3i::Zero());
    ASSERT_LT(v.blobA.x() + v.blobRadius + 3, 32);
    ASSERT_GE(v.blobB.x(), 32);
    Stops stops(tool);
    std::vector<int> progress;
    tool.signalProgress.connect([&](int value, int) { progress.push_back(value); });
    tool.startComputation();
    ASSERT_EQ(stops.wait(), WatershedTool::Completed);
    ASSERT_TRUE(tool.applyResult());
    EXPECT_EQ(v.label(v.blobA.x() + 3, v.blobA.y(), v.blobA.z()), 1);
    EXPECT_EQ(v.label(31, 5, 8), 0) << "background seeds flooded the rest of the crop";
    EXPECT_EQ(v.label(v.blobB.x() + 3, v.blobB.y(), v.blobB.z()), 0) << "outside the crop";
    EXPECT_EQ(v.label(v.blobB.x(), v.blobB.y(), v.blobB.z()), 2) << "the seed itself stays";
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

namespace {

/// Writes a ball of `value` as the painter does: naming the box it writes.
void paintBall(Testing::BlobVolume &v, const Eigen::Vector3i &c, int r, uint8_t value)
{
    const Eigen::Vector3i lower = c - Eigen::Vector3i::Constant(r);
    const Eigen::Vector3i upper = c + Eigen::Vector3i::Constant(r);
    auto *labels = v.labelMap->get()->mem(lower, upper)->as<uint8_t>();
    for (int z = lower.z(); z <= upper.z(); ++z)
        for (int y = lower.y(); y <= upper.y(); ++y)
            for (int x = lower.x(); x <= upper.x(); ++x)
                if ((Eigen::Vector3i(x, y, z) - c).squaredNorm() <= r * r)
                    labels->at(x, y, z) = value;
}

/// Runs `tool` to its end and returns what its preview shows (empty when the run did not
/// complete).
std::vector<uint8_t> runAndPreview(WatershedTool &tool)
{
    Stops stops(tool);
    tool.startComputation();
    if (stops.wait() != WatershedTool::Completed)
        return {};
    tool.enable();
    const SharedImageSet *preview = tool.preview();
    if (!preview)
        return {};
    const MemImage &pixels = *std::as_const(*preview->get()).mem();
    const auto *p = static_cast<const uint8_t *>(pixels.rawPointer());
    return std::vector<uint8_t>(p, p + pixels.elements());
}

/// What a tool made afresh for the label map as it is computes.
std::vector<uint8_t> freshRun(Testing::BlobVolume &v, const std::array<bool, 256> &locked = {})
{
    WatershedTool fresh(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    for (int value = 0; value < 256; ++value)
        fresh.setLocking(uint8_t(value), locked[std::size_t(value)]);
    return runAndPreview(fresh);
}

}  // namespace

// A start copies only what was written since the last one: the runs after strokes, after a write
// that names no box and after a change of the locks segment the label map as it is then, as a
// tool made afresh does.
TEST(WatershedTool, RunsAfterStrokesSegmentTheLabelMapAsItIsThen)
{
    Testing::BlobVolume v = Testing::makeBlobVolume();
    seedSphere(v, v.blobA, 1, 1);
    for (int y = 0; y < 64; ++y)
        v.setLabel(2, y, 8, WatershedTool::kBackground);
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    const std::vector<uint8_t> first = runAndPreview(tool);
    ASSERT_FALSE(first.empty());
    const auto at = [&](const std::vector<uint8_t> &labels, const Eigen::Vector3i &p) {
        return labels[std::size_t(p.x()) + 64 * (std::size_t(p.y()) + 64 * std::size_t(p.z()))];
    };
    EXPECT_EQ(at(first, v.blobB), 0) << "no seed in the second blob yet";

    // A stroke of a second label in the other blob.
    paintBall(v, v.blobB, 1, 2);
    const std::vector<uint8_t> second = runAndPreview(tool);
    EXPECT_EQ(at(second, v.blobB), 2);
    EXPECT_EQ(second, freshRun(v));

    // Both seeds painted over: only background seeds are left, which the start sees at once.
    paintBall(v, v.blobA, 1, 0);
    paintBall(v, v.blobB, 1, 0);
    {
        Stops stops(tool);
        tool.startComputation();
        EXPECT_EQ(stops.reasons, (std::vector<int>{WatershedTool::TooFewLabels}));
    }
    paintBall(v, v.blobA, 1, 1);
    paintBall(v, v.blobB, 1, 2);

    // A write that names no box, then background seeds taken away by locking them.
    v.setLabel(v.blobA.x(), v.blobA.y() + v.blobRadius + 2, v.blobA.z(), 3);
    const std::vector<uint8_t> third = runAndPreview(tool);
    EXPECT_EQ(third, freshRun(v));
    EXPECT_EQ(at(third, Eigen::Vector3i(v.blobA.x(), v.blobA.y() + v.blobRadius + 2, v.blobA.z())),
              3);
    tool.setLocking(3, true);
    std::array<bool, 256> locked{};
    locked[3] = true;
    EXPECT_EQ(runAndPreview(tool), freshRun(v, locked));
}

// A run only reads the image and the label map: a view's worker that shares their pixels keeps
// sharing them (nothing is copied), and neither frame counts as changed.
TEST(WatershedTool, AStartLeavesTheFramesAsTheyAre)
{
    Testing::BlobVolume v = Testing::makeBlobVolume();
    seedSphere(v, v.blobA, 1, 1);
    v.setLabel(2, 2, 8, WatershedTool::kBackground);
    const std::unique_ptr<SharedImage> imageShare = v.image->get()->share();
    const std::unique_ptr<SharedImage> labelShare = v.labelMap->get()->share();
    const uint64_t imageVersion = v.image->get()->memVersion();
    const uint64_t labelVersion = v.labelMap->get()->memVersion();
    WatershedTool tool(v.image.get(), v.labelMap.get(), DisplayWidgetMultiAdapter());
    ASSERT_FALSE(runAndPreview(tool).empty());
    EXPECT_TRUE(v.image->get()->sharesPixels());
    EXPECT_TRUE(v.labelMap->get()->sharesPixels());
    EXPECT_EQ(v.image->get()->memVersion(), imageVersion);
    EXPECT_EQ(v.labelMap->get()->memVersion(), labelVersion);
}
