// The erase tool: eraser strokes, the lasso (also with a multi-channel selection) and the clear
// buttons, each around locked labels and each leaving its undo level; the 2D eraser's view
// alignment and the scissors' pen cursor.

#include "tools/labelmap/ui/EraseAction.h"

#include "PaintFixture.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/FrameInfoDataComponent.h"
#include "support/Controls.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "views/annotation/Interaction.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/FreeformSelector.h>

#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

// Fills the slab z in [zlo, zhi] of frame 0 with A, and a row of B.
void paintSlab(PaintScene &s, int zlo, int zhi)
{
    for (int z = zlo; z <= zhi; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                s.volume.setLabel(x, y, z, y == 5 ? 2 : 1);
    s.layer().setHasData(0, true, false);
}

bool press(AnnotationAction &action, int code, bool repeat = false)
{
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeat);
    return action.inputEvent(&event);
}

}  // namespace

TEST(EraseAction, EraserStrokeKeepsLockedLabelsAndRecordsErase)
{
    PaintScene s;
    s.shared.brush.radius = 4.0f;
    auto erase = s.tool<EraseAction>();
    s.lockB();
    paintSlab(s, 6, 10);
    // Choosing the tool leaves the eraser off; E switches it on and off.
    EXPECT_FALSE(control<QPushButton>(*s.page, "EraserEnabled")->isChecked());
    EXPECT_FALSE(erase->brush()->isEnabled());
    EXPECT_FALSE(control<QPushButton>(*s.page, "CuttingEnabled")->isChecked());
    EXPECT_TRUE(press(*erase, Qt::Key_E));
    EXPECT_TRUE(control<QPushButton>(*s.page, "EraserEnabled")->isChecked());
    EXPECT_TRUE(erase->brush()->isEnabled());
    EXPECT_TRUE(press(*erase, Qt::Key_E));
    EXPECT_FALSE(erase->brush()->isEnabled());
    EXPECT_TRUE(press(*erase, Qt::Key_E));
    EXPECT_TRUE(erase->brush()->isEnabled());
    erase->brush()->stroke({s.volume.world({20, 5, 8}), s.volume.world({30, 5, 8})}, s.axial());
    EXPECT_EQ(s.volume.label(25, 5, 8), 2);  // locked B stays
    EXPECT_EQ(s.volume.label(25, 7, 8), 0);
    EXPECT_EQ(s.volume.label(25, 12, 8), 1);
    EXPECT_EQ(s.undo.levels, (std::vector<RecordedLevel>{{"Erase", {0}}}));

    // U switches the eraser off and the scissors on; a held key acts once.
    EXPECT_TRUE(press(*erase, Qt::Key_U));
    EXPECT_FALSE(erase->brush()->isEnabled());
    EXPECT_TRUE(erase->selector()->isEnabled());
    EXPECT_TRUE(press(*erase, Qt::Key_U, true));
    EXPECT_TRUE(erase->selector()->isEnabled());
}

// An eraser stroke on a frame whose labels were propagated makes it a frame edited by hand; a
// frame edited by hand stays one, and a frame without an entry is not given one.
TEST(EraseAction, AnEraserStrokeTurnsAPropagatedFrameIntoAnEditedOne)
{
    using Type = FrameInfoDataComponent::Type;
    const struct
    {
        const char *name;
        Type before;
        Type after;
    } rows[] = {
        {"propagated", FrameInfoDataComponent::Propagated, FrameInfoDataComponent::Annotated},
        {"edited", FrameInfoDataComponent::Annotated, FrameInfoDataComponent::Annotated},
        {"no entry", FrameInfoDataComponent::None, FrameInfoDataComponent::None},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PaintScene s;
        s.shared.brush.radius = 4.0f;
        auto erase = s.tool<EraseAction>();
        paintSlab(s, 6, 10);
        auto *frames = s.layer().labelMap()->components().get<FrameInfoDataComponent>();
        ASSERT_NE(frames, nullptr);
        frames->addFrame(0, row.before);
        ASSERT_EQ(frames->frameType(0), row.before);
        EXPECT_TRUE(press(*erase, Qt::Key_E));
        erase->brush()->stroke({s.volume.world({20, 20, 8}), s.volume.world({30, 20, 8})},
                               s.axial());
        EXPECT_EQ(s.volume.label(25, 20, 8), 0);
        EXPECT_EQ(frames->frameType(0), row.after);
        EXPECT_TRUE(s.layer().hasData()[0]);
        EXPECT_EQ(s.undo.levels, (std::vector<RecordedLevel>{{"Erase", {0}}}));
    }
}

TEST(EraseAction, LassoKeepsTheInsideAndLockedLabelsAndClearsTheRest)
{
    PaintScene s;
    auto erase = s.tool<EraseAction>();
    s.lockB();
    paintSlab(s, 6, 10);
    control<QPushButton>(*s.page, "CuttingEnabled")->click();
    ASSERT_TRUE(erase->selector()->isEnabled());
    erase->selector()->lasso({s.volume.world({10, 10, 8}), s.volume.world({30, 10, 8}),
                              s.volume.world({30, 30, 8}), s.volume.world({10, 30, 8})},
                             s.axial());
    EXPECT_EQ(s.volume.label(20, 20, 6), 1);  // inside, on every slice
    EXPECT_EQ(s.volume.label(20, 20, 10), 1);
    EXPECT_EQ(s.volume.label(40, 20, 8), 0);
    EXPECT_EQ(s.volume.label(40, 5, 8), 2);  // locked
    EXPECT_EQ(s.undo.levels, (std::vector<RecordedLevel>{{"Lasso Cut", {0}}}));
    EXPECT_EQ(erase->selector()->selectedVolume(), nullptr);
    // The same lasso again removes nothing and leaves no level.
    erase->selector()->lasso({s.volume.world({10, 10, 8}), s.volume.world({30, 10, 8}),
                              s.volume.world({30, 30, 8}), s.volume.world({10, 30, 8})},
                             s.axial());
    EXPECT_EQ(s.undo.levels.size(), 1u);
}

TEST(EraseAction, CutWithAMultiChannelSelectionStaysInsideTheLabelBuffer)
{
    // An RGB selection on the label grid: its first channel decides, one voxel per label byte.
    const ImageDescriptor labelsDescriptor(PixelType::UInt8, 6, 4, 2);
    SharedImage labels(TypedImage<uint8_t>::zeros(labelsDescriptor));
    auto *l = labels.mem()->as<uint8_t>();
    l->fill(1);
    l->at(5, 3, 1) = 2;  // locked
    auto rgb = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 6, 4, 2, 3));
    rgb->at(0, 0, 0, 0) = 1;  // keep voxel 0
    rgb->at(1, 0, 0, 1) = 1;  // second channel only: not kept
    SharedImage selection(std::move(rgb));
    std::array<bool, 256> locked{};
    locked[2] = true;
    const std::optional<bool> remain
        = LabelMapEditing::cutOutsideSelection(labels, selection, locked);
    ASSERT_TRUE(remain.has_value());
    EXPECT_TRUE(*remain);
    EXPECT_EQ(l->at(0, 0, 0), 1);
    EXPECT_EQ(l->at(1, 0, 0), 0);
    EXPECT_EQ(l->at(5, 3, 1), 2);
    EXPECT_EQ(l->at(4, 3, 1), 0);

    // Another voxel grid is refused and changes nothing.
    SharedImage other(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 5, 4, 2)));
    l->fill(1);
    EXPECT_FALSE(LabelMapEditing::cutOutsideSelection(labels, other, locked).has_value());
    EXPECT_EQ(l->at(3, 2, 1), 1);
}

TEST(EraseAction, ClearButtonsFollowLocksRangesAndTheRegionOfInterest)
{
    PaintScene s(3);
    auto erase = s.tool<EraseAction>();
    s.lockB();
    s.selectLabel(2);  // B, locked
    paintSlab(s, 0, 15);
    EXPECT_FALSE(control<FrameSelector>(*s.page, "FrameSelector")->isHidden()) << "three frames";

    // Clear All keeps the locked B; then Clear Active removes B although it is locked.
    erase->clearLabels(false);
    EXPECT_EQ(s.volume.label(3, 3, 3), 0);
    EXPECT_EQ(s.volume.label(3, 5, 3), 2);
    EXPECT_TRUE(s.layer().hasData()[0]);
    erase->clearLabels(true);
    EXPECT_EQ(s.volume.label(3, 5, 3), 0);
    EXPECT_FALSE(s.layer().hasData()[0]);
    EXPECT_EQ(s.undo.levels,
              (std::vector<RecordedLevel>{{"Clear All Labels", {0}}, {"Clear Label B", {0}}}));

    // Inside the region of interest only; the frame keeps its flag for the labels outside.
    paintSlab(s, 0, 15);
    DataDescriptor::WriteBack(s.dataSet->descriptor()).setRoi({10, 10, 0}, {10, 10, 0});
    erase->dataSetChanged();
    control<QCheckBox>(*s.page, "ClearROI")->setChecked(true);
    erase->clearLabels(false);
    EXPECT_EQ(s.volume.label(20, 20, 3), 0);
    EXPECT_EQ(s.volume.label(3, 20, 3), 1);
    EXPECT_TRUE(s.layer().hasData()[0]);

    // A range of frames without data still leaves a level, with no frames.
    control<FrameSelector>(*s.page, "FrameSelector")->setMode(4);  // all frames
    s.layer().setHasData(0, false, false);
    erase->clearLabels(false);
    EXPECT_EQ(s.undo.levels.back(), (RecordedLevel{"Clear All Labels", {}}));

    Properties stored;
    erase->configuration(&stored);
    EXPECT_TRUE(stored.param("clearROI", false));
    EXPECT_EQ(stored.param("frameSelection", 0), 4);
}

TEST(EraseAction, The2DEraserAlignsTheSliceViewsToTheVoxelGrid)
{
    PaintScene s;
    std::vector<Interaction2D *> handlers;
    for (int p = 0; p < 3; ++p) {
        auto handler = std::make_unique<Interaction2D>(s.display.sliceView(p));
        handlers.push_back(handler.get());
        s.display.sliceView(p).addEventHandler(std::move(handler));
    }
    const auto offTheGrid = [&] {
        for (Interaction2D *h : handlers)
            h->setCenter({10.37, 20.61, 7.45});
    };
    const auto aligned = [&] {
        for (Interaction2D *h : handlers) {
            const Eigen::Vector3d p = s.dataSet->image()->get()->worldToPixel(h->center());
            if (!p.isApprox(p.array().round().matrix(), 1e-9))
                return false;
        }
        return true;
    };
    offTheGrid();
    s.shared.brush.only2D = true;
    auto erase = s.tool<EraseAction>();
    EXPECT_TRUE(aligned()) << "at activation with the 2D eraser on";

    offTheGrid();
    s.shared.brush.only2D = false;
    s.shared.brush.changed.emitSignal(true);
    EXPECT_FALSE(aligned());
    EXPECT_FALSE(erase->brush()->paintIn2D());
    s.shared.brush.only2D = true;
    s.shared.brush.changed.emitSignal(true);
    EXPECT_TRUE(aligned()) << "on switching the 2D eraser on";
    EXPECT_TRUE(erase->brush()->paintIn2D());
}

TEST(EraseAction, TheScissorsShowThePenCursorWhileOn)
{
    PaintScene s;
    auto erase = s.tool<EraseAction>();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    control<QPushButton>(*s.page, "CuttingEnabled")->click();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    const QCursor pen = *QGuiApplication::overrideCursor();
    EXPECT_FALSE(pen.pixmap().isNull());
    EXPECT_EQ(pen.hotSpot(), QPoint(pen.pixmap().width() / 5, pen.pixmap().height() / 5));
    control<QPushButton>(*s.page, "EraserEnabled")->click();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    control<QPushButton>(*s.page, "CuttingEnabled")->click();
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    erase->active = false;
    erase->deactivate();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "leaving the tool";
}
