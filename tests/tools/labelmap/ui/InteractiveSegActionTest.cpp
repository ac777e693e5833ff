// The interactive segmentation tool: seeds painted with its brush, a run to "Completed",
// accepting into the label map, the question on leaving, seeds removed on a frame change, and
// a label imported from a file marked for saving.

#include "tools/labelmap/ui/InteractiveSegAction.h"

#include "PaintFixture.h"
#include "io/QvfStorage.h"
#include "tools/framework/ui/LabelSelector.h"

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
        [&] { return !tool.runButton()->isChecked() && tool.progressBar()->format() != "%p%"; },
        60000);
}

}  // namespace

TEST(InteractiveSegAction, SeedsRunToCompletedAndAcceptLabelsBothBlobs)
{
    PaintScene s;
    auto tool = s.tool<InteractiveSegAction>();
    tool->autoRunBox()->setChecked(false);
    paintSeeds(s, *tool);
    EXPECT_EQ(s.volume.count(Seg::WatershedTool::kBackground) > 0, true);
    tool->runButton()->click();
    ASSERT_TRUE(waitForStop(*tool));
    EXPECT_EQ(tool->progressBar()->format(), "Completed");
    EXPECT_TRUE(tool->acceptButton()->isEnabled());
    tool->acceptButton()->click();
    EXPECT_EQ(s.volume.label(s.volume.blobA.x() + 4, s.volume.blobA.y(), s.volume.blobA.z()), 1);
    EXPECT_EQ(s.volume.label(s.volume.blobB.x() - 4, s.volume.blobB.y(), s.volume.blobB.z()), 2);
    EXPECT_EQ(s.volume.label(32, 5, 8), 0);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Interactive Segmentation", {0}}));
    EXPECT_TRUE(s.layer().hasData()[0]);
}

TEST(InteractiveSegAction, MissingBackgroundSeedsAndLeavingWithAPendingResult)
{
    PaintScene s;
    auto tool = s.tool<InteractiveSegAction>();
    tool->autoRunBox()->setChecked(false);
    s.shared.brush.radius = 1.5f;
    s.shared.brush.changed.emitSignal(false);
    s.selectLabel(1);
    tool->brush()->stroke({s.volume.world(s.volume.blobA)}, s.axial());
    tool->runButton()->click();
    ASSERT_TRUE(waitForStop(*tool));
    EXPECT_EQ(tool->progressBar()->format(), "Need background seeds");

    paintSeeds(s, *tool);
    tool->runButton()->click();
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
    auto tool = s.tool<InteractiveSegAction>();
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
