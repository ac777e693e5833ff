// The interactive segmentation tool: seeds painted with its brush, a run to "Completed",
// accepting into the label map, the question on leaving, background seeds removed on a frame
// change, a
// result dropped when the data it was computed from changes, the region of interest, the
// auto-run rules, and labels exported and imported.

#include "tools/labelmap/ui/InteractiveSegAction.h"

#include "PaintFixture.h"
#include "io/LabelMapLoading.h"
#include "io/QvfStorage.h"
#include "support/Controls.h"
#include "tools/framework/ui/LabelSelector.h"

#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/WatershedTool.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

// Paints seeds with the tool's brush: A in blob A, B in blob B, background seeds at the edge.
void paintSeeds(PaintScene &s, InteractiveSegAction &tool)
{
    s.shared.brush.radius = 1.5f;
    s.shared.brush.adaptiveness = 0.0f;
    s.shared.brush.changed.emitSignal(false);
    const auto stroke = [&](uint64_t position, std::vector<Eigen::Vector3d> points) {
        s.selectLabel(position);
        tool.brush()->stroke(points, s.axial());
    };
    stroke(1, {s.volume.world(s.volume.blobA)});
    stroke(2, {s.volume.world(s.volume.blobB)});
    stroke(0, {s.volume.world({2, 4, 8}), s.volume.world({2, 60, 8})});  // "Background"
}

// Waits until the progress bar shows a finished run.
bool waitForStop(InteractiveSegAction &tool)
{
    return QTest::qWaitFor(
        [&] {
            return !control<QPushButton>(tool.page(), "RunSegmentationButton")->isChecked()
                   && control<QProgressBar>(tool.page(), "SegmentationProgress")->format() != "%p%";
        },
        60000);
}

// Waits until the progress bar reads `format` (a run's end).
bool waitForBar(InteractiveSegAction &tool, const QString &format)
{
    return QTest::qWaitFor(
        [&] {
            return control<QProgressBar>(tool.page(), "SegmentationProgress")->format() == format;
        },
        60000);
}

// Voxels of `value` over every frame of the label map.
std::size_t countAllFrames(PaintScene &s, uint8_t value)
{
    std::size_t n = 0;
    for (int f = 0; f < s.labelMap()->size(); ++f) {
        const auto *frame = s.labelMap()->get(f)->mem()->as<uint8_t>();
        n += std::size_t(std::count(frame->pointer(), frame->pointer() + frame->elements(), value));
    }
    return n;
}

// The tool as the panel leaves it after activation with "Auto-Run Segmentation" on: its first
// run found no seeds. Then auto-run is switched off, so that runs start by the button only.
std::unique_ptr<InteractiveSegAction> manualTool(PaintScene &s)
{
    auto tool = s.tool<InteractiveSegAction>();
    EXPECT_TRUE(waitForBar(*tool, "Need background seeds")) << "the run at activation";
    control<QCheckBox>(tool->page(), "AutoRunBox")->setChecked(false);
    return tool;
}

}  // namespace

TEST(InteractiveSegAction, SeedsRunToCompletedAndAcceptLabelsBothBlobs)
{
    PaintScene s;
    auto tool = manualTool(s);
    paintSeeds(s, *tool);
    EXPECT_EQ(s.volume.count(Seg::WatershedTool::kBackground) > 0, true);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(waitForStop(*tool));
    EXPECT_EQ(control<QProgressBar>(tool->page(), "SegmentationProgress")->format(), "Completed");
    EXPECT_TRUE(control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled());
    control<QPushButton>(tool->page(), "AcceptResultButton")->click();
    EXPECT_EQ(s.volume.label(s.volume.blobA.x() + 4, s.volume.blobA.y(), s.volume.blobA.z()), 1);
    EXPECT_EQ(s.volume.label(s.volume.blobB.x() - 4, s.volume.blobB.y(), s.volume.blobB.z()), 2);
    EXPECT_EQ(s.volume.label(32, 5, 8), 0);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Interactive Segmentation", {0}}));
    EXPECT_TRUE(s.layer().hasData()[0]);
}

TEST(InteractiveSegAction, MissingBackgroundSeedsAndLeavingWithAPendingResult)
{
    PaintScene s;
    auto tool = manualTool(s);
    s.shared.brush.radius = 1.5f;
    s.shared.brush.changed.emitSignal(false);
    s.selectLabel(1);
    tool->brush()->stroke({s.volume.world(s.volume.blobA)}, s.axial());
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(waitForStop(*tool));
    EXPECT_EQ(control<QProgressBar>(tool->page(), "SegmentationProgress")->format(),
              "Need background seeds");

    paintSeeds(s, *tool);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(waitForStop(*tool));
    ASSERT_TRUE(tool->resultPending());
    const std::size_t before = s.volume.count(1);
    // Leaving asks; No discards the result and the background seeds leave the label map.
    ModalResponder &responder = *ModalResponder::instance();
    responder.pressButton("not been accepted", "&No");
    tool->active = false;
    tool->deactivate();
    EXPECT_EQ(responder.pendingAnswers(), 0u);
    EXPECT_EQ(s.volume.count(1), before);
    EXPECT_EQ(s.volume.count(Seg::WatershedTool::kBackground), 0u);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Clear Background Seeds", {0}}));
}

TEST(InteractiveSegAction, ImportedLabelIsMarkedForSaving)
{
    PaintScene s;
    // The import does nothing while a run goes on: the run at activation must have ended.
    auto tool = manualTool(s);
    // A label file with a small cube set.
    SharedImageSet file(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 64, 64, 16))));
    for (int z = 2; z < 5; ++z)
        for (int y = 2; y < 5; ++y)
            for (int x = 2; x < 5; ++x)
                file.get()->mem()->as<uint8_t>()->at(x, y, z) = 1;
    file.setModality(Modality::Label);
    TemporaryDirectory folder;
    const QString path = QString::fromStdString(folder.file("cube.qvf"));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(file, path, true, nullptr));
    s.selectLabel(2);  // B
    const uint64_t stamp = s.layer().dataTimestamp();
    FileDialogAnswers answers;
    answers.choose(path);
    tool->customImportAction();
    EXPECT_EQ(s.volume.label(3, 3, 3), 2);
    EXPECT_EQ(s.volume.count(2), 27u);
    EXPECT_GT(s.layer().dataTimestamp(), stamp);
    EXPECT_TRUE(s.layer().hasData()[0]);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Import Selected Label", {0}}));
}

TEST(InteractiveSegAction, ALabelMapThatDoesNotFitIsRefusedAndTheUserTold)
{
    PaintScene s;
    auto tool = s.tool<InteractiveSegAction>();
    s.selectLabel(2);  // B
    // Half the size of the current label map in every direction, set everywhere.
    SharedImageSet file(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 32, 32, 8))));
    auto *bits = file.get()->mem()->as<uint8_t>();
    std::fill(bits->pointer(), bits->pointer() + bits->elements(), uint8_t(1));
    const std::size_t levels = s.undo.levels.size();
    const auto applied = tool->segmentationLogic().applyImported(file, "small.qvf");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, Error::Code::InvalidInput);
    EXPECT_EQ(s.volume.count(2), 0u) << "nothing is imported";
    EXPECT_EQ(s.undo.levels.size(), levels);
}

TEST(InteractiveSegAction, AResultIsDroppedWhenItsFrameOrItsSeedsChange)
{
    struct Case
    {
        const char *what;
        std::function<void(PaintScene &)> change;
    };
    const std::vector<Case> cases{
        {"turning to another frame",
         [](PaintScene &s) { s.dataSet->image()->selection().setFocus(1); }},
        {"an edit outside a stroke, such as an undo",
         [](PaintScene &s) {
             s.volume.setLabel(40, 40, 8, 2);
             s.layer().incrementDataTimestamp();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PaintScene s(2);
        auto tool = manualTool(s);
        paintSeeds(s, *tool);
        control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
        ASSERT_TRUE(waitForBar(*tool, "Completed"));
        ASSERT_TRUE(control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled());
        const std::size_t levels = s.undo.levels.size();
        const std::size_t labelled = countAllFrames(s, 1);

        c.change(s);
        // Nothing computed from the old data can be accepted any more, on no frame.
        EXPECT_FALSE(control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled());
        EXPECT_FALSE(tool->resultPending());
        tool->acceptSegmentation();
        EXPECT_EQ(countAllFrames(s, 1), labelled);
        for (std::size_t i = levels; i < s.undo.levels.size(); ++i)
            EXPECT_NE(s.undo.levels[i].name, "Interactive Segmentation");
    }
}

// Turning to another frame takes the background seeds off the frame they were painted on, in
// an undo level of their own; the seeds painted in labels are label-map content and stay.
TEST(InteractiveSegAction, BackgroundSeedsAreRemovedOnAFrameChange)
{
    PaintScene s(2);
    auto tool = manualTool(s);
    paintSeeds(s, *tool);
    ASSERT_GT(countAllFrames(s, Seg::WatershedTool::kBackground), 0u);
    const std::size_t seedsA = countAllFrames(s, 1);
    const std::size_t seedsB = countAllFrames(s, 2);
    ASSERT_GT(seedsA, 0u);

    s.dataSet->image()->selection().setFocus(1);
    EXPECT_EQ(countAllFrames(s, Seg::WatershedTool::kBackground), 0u);
    EXPECT_EQ(countAllFrames(s, 1), seedsA);
    EXPECT_EQ(countAllFrames(s, 2), seedsB);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Clear Background Seeds", {0}}));

    // Seeds painted on the new frame go when the user turns back.
    paintSeeds(s, *tool);
    const auto *frame1 = s.labelMap()->get(1)->mem()->as<uint8_t>();
    ASSERT_NE(std::find(frame1->pointer(), frame1->pointer() + frame1->elements(),
                        Seg::WatershedTool::kBackground),
              frame1->pointer() + frame1->elements());
    s.dataSet->image()->selection().setFocus(0);
    EXPECT_EQ(countAllFrames(s, Seg::WatershedTool::kBackground), 0u);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Clear Background Seeds", {1}}));
}

TEST(InteractiveSegAction, AcceptWritesAndRecordsTheFrameTheResultBelongsTo)
{
    PaintScene s(2);
    s.dataSet->image()->selection().setFocus(1);
    auto tool = manualTool(s);
    paintSeeds(s, *tool);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(waitForBar(*tool, "Completed"));
    control<QPushButton>(tool->page(), "AcceptResultButton")->click();
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Interactive Segmentation", {1}}));
    EXPECT_TRUE(s.layer().hasData()[1]);
    EXPECT_FALSE(s.layer().hasData()[0]);
    const auto *frame1 = s.labelMap()->get(1)->mem()->as<uint8_t>();
    EXPECT_EQ(frame1->at(s.volume.blobA.x() + 4, s.volume.blobA.y(), s.volume.blobA.z()), 1);
}

TEST(InteractiveSegAction, TheRegionOfInterestBoundsTheRunAndItsChangeDropsTheResult)
{
    PaintScene s;
    // The left half of the image (x 0 to 31): blob A and its background seeds only.
    s.dataSet->mask()->setBorder(Eigen::Vector3i::Zero(), Eigen::Vector3i(32, 0, 0));
    s.dataSet->setMaskChanged();
    auto tool = manualTool(s);
    paintSeeds(s, *tool);
    s.volume.setLabel(28, 32, 8, Seg::WatershedTool::kBackground);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(waitForBar(*tool, "Completed"));
    control<QPushButton>(tool->page(), "AcceptResultButton")->click();
    EXPECT_EQ(s.volume.label(s.volume.blobA.x() + 4, s.volume.blobA.y(), s.volume.blobA.z()), 1);
    EXPECT_EQ(s.volume.label(s.volume.blobB.x() - 4, s.volume.blobB.y(), s.volume.blobB.z()), 0)
        << "blob B lies outside the region";

    // Accepting turned the background seeds into background: seed again.
    s.volume.setLabel(28, 32, 8, Seg::WatershedTool::kBackground);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled(); },
        60000));
    s.dataSet->mask()->setBorder(Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
    s.dataSet->setMaskChanged();
    EXPECT_FALSE(control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled());
    EXPECT_FALSE(tool->watershed()->hasResult());
}

TEST(InteractiveSegAction, AutoRunStartsAtActivationOnTickingAndOnSmoothing)
{
    PaintScene s;
    s.volume.setLabel(s.volume.blobA.x(), s.volume.blobA.y(), s.volume.blobA.z(), 1);
    s.volume.setLabel(s.volume.blobB.x(), s.volume.blobB.y(), s.volume.blobB.z(), 2);
    s.volume.setLabel(2, 4, 8, Seg::WatershedTool::kBackground);
    // Seeds are there when the tool starts: its first run completes on its own.
    auto tool = s.tool<InteractiveSegAction>();
    ASSERT_TRUE(waitForBar(*tool, "Completed"));
    control<QCheckBox>(tool->page(), "AutoRunBox")->setChecked(false);
    control<QProgressBar>(tool->page(), "SegmentationProgress")->setFormat("%p%");
    control<QCheckBox>(tool->page(), "SegmentationSmoothingBox")->setChecked(true);
    EXPECT_TRUE(tool->watershed()->isIdle()) << "no run without auto-run";
    control<QCheckBox>(tool->page(), "AutoRunBox")->setChecked(true);
    ASSERT_TRUE(waitForBar(*tool, "Completed")) << "ticking Auto-Run runs at once";
    control<QProgressBar>(tool->page(), "SegmentationProgress")->setFormat("%p%");
    control<QCheckBox>(tool->page(), "SegmentationSmoothingBox")->setChecked(false);
    ASSERT_TRUE(waitForBar(*tool, "Completed")) << "Smoothing runs again with auto-run";
}

TEST(InteractiveSegAction, RunSegmentationStopsARunningJob)
{
    // A volume large enough that the second click meets the first run still at work.
    PaintScene s(1, 256, 256, 128);
    auto tool = manualTool(s);
    paintSeeds(s, *tool);
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    EXPECT_FALSE(tool->watershed()->isIdle());
    control<QPushButton>(tool->page(), "RunSegmentationButton")->click();
    EXPECT_TRUE(tool->watershed()->isIdle());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !control<QPushButton>(tool->page(), "RunSegmentationButton")->isChecked(); },
        60000));
    EXPECT_FALSE(tool->watershed()->hasResult());
    EXPECT_FALSE(control<QPushButton>(tool->page(), "AcceptResultButton")->isEnabled());
}

TEST(InteractiveSegAction, ExportWritesTheSelectedLabelAndImportAddsBackgroundSeeds)
{
    PaintScene s;
    auto tool = manualTool(s);
    for (int x = 10; x < 14; ++x)
        s.volume.setLabel(x, 20, 8, 1);
    s.volume.setLabel(30, 30, 8, 2);
    s.selectLabel(1);
    TemporaryDirectory folder;
    const QString exported = QString::fromStdString(folder.file("a.qvf"));
    FileDialogAnswers answers;
    answers.choose(exported);
    tool->customExportAction();
    auto mask = IO::loadLabelMapFromPath(exported, nullptr, nullptr);
    ASSERT_TRUE(mask) << mask.error();
    ASSERT_EQ((*mask)->get()->descriptor().width, 64);
    const auto *bits = (*mask)->get()->mem()->as<uint8_t>();
    std::size_t set = 0;
    for (std::size_t i = 0; i < bits->elements(); ++i)
        set += bits->pointer()[i] != 0;
    EXPECT_EQ(set, 4u);
    EXPECT_NE(bits->at(11, 20, 8), 0);
    EXPECT_EQ(bits->at(30, 30, 8), 0);

    // The exported file comes back as background seeds where the label map is empty.
    s.volume.setLabel(12, 20, 8, 0);
    s.selectLabel(0);  // the "Background" row
    answers.choose(exported);
    tool->customImportAction();
    EXPECT_EQ(s.volume.label(12, 20, 8), Seg::WatershedTool::kBackground);
    EXPECT_EQ(s.volume.label(11, 20, 8), 1) << "labels are no seeds to replace";
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Import Background Seeds", {0}}));
}
