// The interactive deformation on a real OpenGL context: a drag pulls a disc's outline, release
// writes the label map once, and a discarded drag leaves it as it was.
#include "tools/labelmap/DeformationLogic.h"

#include "../LabelMapScene.h"

#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/GlCircle.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern bool g_haveDisplay;

using namespace Quarvex;

namespace {

struct Level
{
    std::string name;
    std::vector<std::size_t> frames;
};

class DeformationLogicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_haveDisplay)
            GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run";
        if (!GL::ContextManager::get().isAvailable())
            GTEST_SKIP() << "no OpenGL 3.3 context on this display";
    }

    /// A disc of label 1 (radius 10 voxels) around voxel (32, 32) in every slice given.
    static void disc(const Testing::LabelMapScene &scene, int slices)
    {
        for (int z = 0; z < slices; ++z)
            scene.disc(z, 32, 32, 10, 1);
    }

    void bind(DeformationLogic &logic, Testing::LabelMapScene &scene)
    {
        logic.setUndoRecorder([this](const std::string &name, std::vector<std::size_t> frames) {
            levels.push_back({name, std::move(frames)});
        });
        logic.setRadius(10.0);
        logic.setDataSet(scene.dataSet.get());
        ASSERT_TRUE(logic.initDeformation());
        logic.activate();
        view.glSliceView().setViewportSize(128, 128);
    }

    /// World point of a voxel centre of the 64 x 64 image (identity pose, 1 mm).
    static Eigen::Vector3d at(double x, double y) { return {x - 31.5, y - 31.5, 0.0}; }

    GUI::SliceView view{"Axial", Slice::Axial, true};
    std::vector<Level> levels;
};

TEST_F(DeformationLogicTest, ADragPullsTheOutlineAndReleaseWritesItOnce)
{
    for (const int slices : {1, 3}) {
        SCOPED_TRACE(slices == 1 ? "2D" : "3D");
        levels.clear();
        Testing::LabelMapScene scene(64, 64, slices);
        disc(scene, slices);
        const int before = scene.count(1);
        DeformationLogic logic;
        bind(logic, scene);
        EXPECT_EQ(scene.labelMap().deformation(0).get(), logic.deformation());

        // Grab the disc's right edge (voxel 42) and pull it 6 voxels to the right.
        EXPECT_TRUE(logic.handleDrag(true, at(42, 32), view.glView()));
        EXPECT_TRUE(logic.handleDrag(true, at(45, 32), view.glView()));
        EXPECT_TRUE(logic.handleDrag(true, at(48, 32), view.glView()));
        EXPECT_TRUE(logic.isDragging());
        // Shown live through the field; the label map itself is unchanged.
        EXPECT_EQ(scene.count(1), before);
        const Eigen::Vector3d shown = logic.deformation()->apply(at(47, 32));
        EXPECT_LT(shown.x(), at(43, 32).x());
        EXPECT_NEAR(logic.circle().center().x(), at(48, 32).x(), 1e-9);

        EXPECT_FALSE(logic.handleDrag(false, at(48, 32), view.glView()));
        EXPECT_FALSE(logic.isDragging());
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0].name, "Deformation");
        EXPECT_EQ(levels[0].frames, std::vector<std::size_t>{0});
        const int middle = slices / 2;
        EXPECT_EQ(scene.labels().at(47, 32, middle), 1);
        EXPECT_EQ(scene.labels().at(50, 32, middle), 0);
        EXPECT_EQ(scene.labels().at(22, 32, middle), 1);  // the far side stays
        EXPECT_EQ(scene.labels().at(21, 32, middle), 0);
        EXPECT_GT(scene.count(1), before);
        EXPECT_TRUE(logic.deformation()->isIdentity());
        logic.deactivate();
        EXPECT_EQ(scene.labelMap().deformation(0), nullptr);
    }
}

TEST_F(DeformationLogicTest, ADiscardedDragLeavesTheLabelMapAsItWas)
{
    Testing::LabelMapScene scene(64, 64, 1);
    disc(scene, 1);
    const std::vector<uint8_t> before(scene.labels().pointer(), scene.labels().pointer() + 64 * 64);
    DeformationLogic logic;
    bind(logic, scene);
    GUI::RadiologyDisplay display;
    const DisplayWidgetMultiAdapter adapter(&display);
    logic.addToViews(adapter);
    logic.handleDrag(true, at(42, 32), view.glView());
    logic.handleDrag(true, at(50, 32), view.glView());
    logic.removeFromViews(adapter);  // what Space does during a drag
    EXPECT_FALSE(logic.isDragging());
    EXPECT_TRUE(logic.deformation()->isIdentity());
    EXPECT_TRUE(levels.empty());
    EXPECT_EQ(std::vector<uint8_t>(scene.labels().pointer(), scene.labels().pointer() + 64 * 64),
              before);

    // A click without movement applies a zero field: nothing changes, one level is recorded.
    logic.handleDrag(true, at(10, 10), view.glView());
    logic.handleDrag(false, at(10, 10), view.glView());
    EXPECT_EQ(levels.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(scene.labels().pointer(), scene.labels().pointer() + 64 * 64),
              before);

    // The 3D view is not a place to drag.
    GUI::VolumeView volume("3D");
    EXPECT_FALSE(logic.handleDrag(true, at(42, 32), volume.glView()));
}

TEST_F(DeformationLogicTest, TheFieldFollowsTheFocusedFrameWhileActive)
{
    Testing::LabelMapScene scene(16, 16, 1, 3);
    DeformationLogic logic;
    bind(logic, scene);
    scene.dataSet->image()->selection().setFocus(2);
    EXPECT_EQ(scene.labelMap().deformation(0), nullptr);
    EXPECT_EQ(scene.labelMap().deformation(2).get(), logic.deformation());
    logic.deactivate();
    scene.dataSet->image()->selection().setFocus(1);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(scene.labelMap().deformation(f), nullptr) << f;

    // One voxel: a field of one voxel.
    Testing::LabelMapScene tiny(1, 1, 1);
    DeformationLogic tinyLogic;
    tinyLogic.setDataSet(tiny.dataSet.get());
    ASSERT_TRUE(tinyLogic.initDeformation());
    EXPECT_EQ(tinyLogic.deformation()->displacementField().descriptor().width, 1);
}

}  // namespace
