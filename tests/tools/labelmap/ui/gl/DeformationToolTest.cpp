// The interactive deformation as a user reaches it, on a real OpenGL context: chosen in the
// annotation page's tool chooser, a drag in the axial view pulls a disc's outline and release
// writes it once, undone through the panel's undo tool; Space during a drag discards it.
#include "../PaintFixture.h"
#include "VindraResources.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"
#include "tools/labelmap/ui/InteractiveDeformationAction.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Views/InputEvent.h>

#include <QKeyEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern bool g_haveDisplay;

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

class DeformationToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_haveDisplay)
            GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run";
        if (!GL::ContextManager::get().isAvailable())
            GTEST_SKIP() << "no OpenGL 3.3 context on this display";
        // A disc of A (radius 10 voxels) around voxel (32, 32) in each of the three slices.
        TypedImage<uint8_t> &l = labels();
        std::memset(l.pointer(), 0, l.descriptor().numElements());
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    if ((x - 32) * (x - 32) + (y - 32) * (y - 32) <= 100)
                        l.at(x, y, z) = 1;
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(&s.display),
                                                  nullptr, false, false, nullptr);
        panel->dataLoaded(*s.dataSet);
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Interactive Deformation")
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (auto *t = dynamic_cast<InteractiveDeformationAction *>(entry.action.get()))
                tool = t;
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(tool->active);
        // The panel's undo tool, which the undo checks below go through.
        bool undo = false;
        for (const auto &entry : panel->controller().actions())
            undo = undo || dynamic_cast<UndoAction *>(entry.action.get()) != nullptr;
        ASSERT_TRUE(undo);
        panel->sharedState().brush.radius = 10.0f;
        panel->sharedState().brush.changed.emitSignal(false);
    }
    void TearDown() override
    {
        if (panel)
            panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    TypedImage<uint8_t> &labels() const
    {
        return static_cast<TypedImage<uint8_t> &>(*s.labelMap()->get(0)->mem());
    }
    std::vector<uint8_t> copy() const
    {
        const TypedImage<uint8_t> &l = labels();
        return {l.pointer(), l.pointer() + l.descriptor().numElements()};
    }
    /// View pixel of a voxel centre of the middle slice (identity pose, 1 mm voxels).
    Eigen::Vector2d pixel(double x, double y)
    {
        const Eigen::Vector3d p
            = s.axial().glSliceView().viewState().project({x - 31.5, y - 31.5, 0.0});
        return p.head<2>();
    }
    void mouse(int type, double x, double y, bool held)
    {
        using E = GUI::InputEvent;
        s.axial().handleInputEvent(E::mouse(type, type == E::Move ? E::NoButton : E::Left,
                                            held ? E::Left : 0, pixel(x, y)));
    }

    PaintScene s{1, 64, 64, 3};
    std::unique_ptr<AnnotationPanel> panel;
    InteractiveDeformationAction *tool = nullptr;
};

}  // namespace

TEST_F(DeformationToolTest, ADragMovesTheOutlineAndReleaseWritesOneUndoLevel)
{
    using E = GUI::InputEvent;
    const std::vector<uint8_t> before = copy();
    EXPECT_FALSE(control<QLabel>(tool->page(), "NoResources")->isVisibleTo(tool->page()));
    // Grab the disc's right edge and pull it 6 voxels to the right.
    mouse(E::Press, 42, 32, true);
    mouse(E::Move, 45, 32, true);
    mouse(E::Move, 48, 32, true);
    EXPECT_EQ(copy(), before);  // shown live, written on release
    mouse(E::Release, 48, 32, false);
    EXPECT_EQ(labels().at(47, 32, 1), 1);
    EXPECT_EQ(labels().at(22, 32, 1), 1);  // the far side stays
    EXPECT_EQ(labels().at(21, 32, 1), 0);
    panel->sharedState().undo.previous();
    EXPECT_EQ(copy(), before);
}

TEST_F(DeformationToolTest, SpaceDuringADragDiscardsItAndSpaceBringsTheToolBack)
{
    using E = GUI::InputEvent;
    const std::vector<uint8_t> before = copy();
    mouse(E::Press, 42, 32, true);
    mouse(E::Move, 50, 32, true);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(panel->inputEvent(&space));
    EXPECT_FALSE(tool->deformationMode());
    EXPECT_FALSE(tool->page()->isEnabled());
    mouse(E::Release, 50, 32, false);
    EXPECT_EQ(copy(), before);
    // Nothing was recorded: undoing leaves the label map alone.
    panel->sharedState().undo.previous();
    EXPECT_EQ(copy(), before);

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(panel->inputEvent(&again));
    EXPECT_TRUE(tool->deformationMode());
    mouse(E::Press, 42, 32, true);
    mouse(E::Move, 48, 32, true);
    mouse(E::Release, 48, 32, false);
    EXPECT_EQ(labels().at(47, 32, 1), 1);
}
