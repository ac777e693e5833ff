// The undo tool's logic without a window: levels recorded through the shared state, undone and
// redone on the label map, the "enabled" setting, and the tool's stored block.

#include "tools/framework/UndoLogic.h"

#include "ToolFixture.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Seg/UndoRecorder.h>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

class UndoLogicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context.project = m_project.get();
        m_context.dataSet = m_dataSet.get();
        m_context.sharedState = &m_shared;
        m_shared.undo.undoAction = &m_undo;
        m_undo.dataSetChanged();
    }

    uint8_t &voxel(int x, int y, int z)
    {
        auto *p = static_cast<uint8_t *>(
            m_dataSet->pixelwise()->labelMap()->get()->mem()->rawPointer());
        return p[std::size_t(x) + 16 * (std::size_t(y) + 12 * std::size_t(z))];
    }

    /// An edit as a tool makes it: the label map changes, then a level is recorded.
    void edit(int x, uint8_t value, const std::string &name)
    {
        voxel(x, 1, 1) = value;
        m_dataSet->pixelwise()->labelMap()->get()->setDirtyMem();
        m_shared.undo.recordUndoLevel(name, {0});
    }

    std::vector<std::string> levels() const
    {
        std::vector<std::string> names;
        if (const auto *layer = m_undo.history().activeLayer())
            for (const auto &level : layer->recorder->levels())
                names.push_back(level.name);
        return names;
    }

    std::unique_ptr<Project> m_project = toolProject();
    std::unique_ptr<DataSet> m_dataSet = toolDataSet(*m_project);
    AnnotationActionSharedState m_shared;
    ToolContext m_context;
    UndoLogic m_undo{m_context};
};

TEST_F(UndoLogicTest, LevelsRecordedThroughTheSharedStateAreUndoneAndRedone)
{
    int announced = 0;
    m_undo.signalLevelsChanged.connect([&] { ++announced; });
    edit(3, 1, "Paint Liver");
    edit(4, 2, "Paint Kidney");
    EXPECT_EQ(levels(), (std::vector<std::string>{"Load", "Paint Liver", "Paint Kidney"}));
    EXPECT_EQ(announced, 2);

    m_shared.undo.previous();
    EXPECT_EQ(voxel(4, 1, 1), 0);
    EXPECT_EQ(voxel(3, 1, 1), 1);
    m_shared.undo.previous();
    EXPECT_EQ(voxel(3, 1, 1), 0);
    m_shared.undo.previous();  // at "Load": nothing more
    EXPECT_EQ(m_undo.history().activeLayer()->currentLevel, 0u);
    m_shared.undo.next();
    EXPECT_EQ(voxel(3, 1, 1), 1);
    // A new level after undo drops the redo levels.
    edit(5, 7, "Paint Spleen");
    EXPECT_EQ(levels(), (std::vector<std::string>{"Load", "Paint Liver", "Paint Spleen"}));
}

TEST_F(UndoLogicTest, RecordingFollowsTheStoredEnabledSetting)
{
    Properties stored("Undo/Redo");
    m_undo.configuration(&stored);
    bool enabled = false;
    ASSERT_TRUE(stored.param("enabled", enabled));
    EXPECT_TRUE(enabled);

    Properties off("Undo/Redo");
    off.setParam("enabled", false);
    m_undo.configure(&off);
    edit(3, 1, "Paint Liver");
    EXPECT_EQ(levels(), std::vector<std::string>{"Load"});
    m_undo.history().enabled = true;
    edit(4, 2, "Paint Kidney");
    EXPECT_EQ(levels(), (std::vector<std::string>{"Load", "Paint Kidney"}));
    // Undo still works on what was recorded while enabled.
    m_undo.history().enabled = false;
    m_shared.undo.previous();
    EXPECT_EQ(voxel(4, 1, 1), 0);
}

}  // namespace
}  // namespace Quarvex::Testing
