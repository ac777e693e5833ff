/*
 * Checks that the shared tool state survives storing and reading back, and that its label
 * selections fit the project's active label-map layer. The fixture makes a layer active in the
 * project, synchronises the state with it, then changes the state directly or through Properties.
 * Two signal recorders run from SetUp onwards and keep adding up, so a test that counts label
 * signals clears its counter after the layer is in place. Per-label lists are indexed by position
 * in the layer, with the background at 0, and not by label value.
 */
#include "ToolFixture.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

class SharedStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_state.brush.changed.connect([this](bool all) { m_brushChanges.push_back(all); });
        m_state.labelMap.changed.connect([this] { ++m_labelChanges; });
    }

    /// Makes the layer at index active and synchronises the state with it.
    void activate(std::size_t index)
    {
        // The project must change first, because the state takes its layer from the project's
        // active one.
        m_project->setActivePixelwise(index);
        m_state.synchronizeLayer(*m_project);
    }

    std::unique_ptr<Project> m_project = toolProject();
    AnnotationActionSharedState m_state;
    std::vector<bool> m_brushChanges;
    int m_labelChanges = 0;
};

TEST_F(SharedStateTest, EmptyConfigurationChangesNothingButAnnouncesBothGroups)
{
    activate(0);
    // Activating the layer may already have counted label changes, so counting restarts here.
    // m_brushChanges is not cleared: the single entry expected below also shows that activation
    // sent no brush signal.
    m_labelChanges = 0;
    Properties before("state");
    m_state.configuration(&before);
    const Properties empty("empty");
    m_state.configure(&empty);
    Properties after("state");
    m_state.configuration(&after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(m_brushChanges, std::vector<bool>{true});
    EXPECT_EQ(m_labelChanges, 1);
}

TEST_F(SharedStateTest, RoundTripThroughXml)
{
    activate(0);
    m_state.brush.radius = 2.5f;
    m_state.brush.adaptiveness = 0.25f;
    m_state.brush.only2D = true;
    m_state.brush.imageFilterLevel = 50;
    // The values have to be ones that configure() accepts unchanged for four labels: positions
    // below 4, lists of four entries and a hidden background. Otherwise the second state would
    // correct them and the comparison would fail.
    m_state.labelMap.active = {2, 3};
    m_state.labelMap.locked = {false, true, false, true};
    m_state.labelMap.visible = {false, true, false, true};
    m_state.labelMap.globalOpacity2D = 0.5f;
    m_state.labelMap.globalVisibility3D = false;
    // The accented letter makes the text's encoding part of the round trip.
    m_state.preferredAlgorithmType = QString::fromUtf8("Modèles (*.yaml)");
    Properties stored("actionsSharedState");
    m_state.configuration(&stored);
    const auto reread = PropertiesIO::loadFromString(PropertiesIO::saveToString(stored));
    ASSERT_TRUE(reread);

    AnnotationActionSharedState other;
    // The layer must be set before configure(), which checks stored lists against the labels of
    // the active layer.
    other.synchronizeLayer(*m_project);
    other.configure(&*reread);
    Properties again("actionsSharedState");
    other.configuration(&again);
    EXPECT_EQ(stored, again);
    EXPECT_EQ(other.preferredAlgorithmType, m_state.preferredAlgorithmType);
}

TEST_F(SharedStateTest, StoredPerLabelListsMustFitTheActiveLayer)
{
    activate(1);  // background, Lesion, Cyst
    struct Case
    {
        const char *what;
        std::vector<bool> stored;
        std::vector<bool> expectedVisible;
    };
    const Case cases[] = {
        {"three entries: taken, background forced hidden",
         {true, false, true},
         {false, false, true}},
        {"two entries: ignored", {true, true}, {false, true, true}},
        {"four entries: ignored", {true, true, true, true}, {false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        activate(1);
        // Gives the cases the same start. Where a stored list is ignored, this value is what must
        // remain. The stored {true, false, true} fits three labels and becomes {false, false,
        // true}, since the background stays hidden.
        m_state.labelMap.visible = {false, true, true};
        Properties p("state");
        p.setParam("visible", c.stored);
        p.setParam("locked", c.stored);
        m_state.configure(&p);
        EXPECT_EQ(m_state.labelMap.visible, c.expectedVisible);
        EXPECT_EQ(m_state.labelMap.locked.size(), 3u);
    }
}

TEST_F(SharedStateTest, ActivePositionsBeyondTheLabelsAreDropped)
{
    // A stored (0, 9) for a layer of four labels keeps (0).
    activate(0);
    Properties p("state");
    p.setParam("active", std::vector<uint64_t>{0, 9});
    m_state.configure(&p);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{0}));

    // Only out-of-range positions: the layer's default selection.
    p.setParam("active", std::vector<uint64_t>{12});
    m_state.configure(&p);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1}));

    // (3) on the four-label layer, then a switch to the three-label layer gives (1).
    m_state.labelMap.active = {3};
    activate(1);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1}));

    // A position that still exists is kept across the switch.
    m_state.labelMap.active = {2};
    activate(0);
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{2}));
}

TEST_F(SharedStateTest, LayerSynchronisation)
{
    activate(0);
    EXPECT_EQ(m_state.labelMap.layer, m_project->pixelwise(0));
    EXPECT_EQ(m_state.labelMap.layerIndex, std::optional<std::size_t>(0));
    EXPECT_EQ(m_state.labelMap.locked, std::vector<bool>(4, false));
    EXPECT_EQ(m_state.labelMap.visible, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(m_state.labelMap.active, (std::vector<uint64_t>{1}));

    // A layer with the background alone selects position 0.
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(toolLayer("Empty", {}));
    auto single = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
    AnnotationActionSharedState state;
    state.synchronizeLayer(*single);
    EXPECT_EQ(state.labelMap.active, (std::vector<uint64_t>{0}));

    // No active layer: everything empty.
    m_labelChanges = 0;
    m_project->setActivePixelwise(std::nullopt);
    m_state.synchronizeLayer(*m_project);
    EXPECT_EQ(m_state.labelMap.layer, nullptr);
    EXPECT_FALSE(m_state.labelMap.layerIndex);
    EXPECT_TRUE(m_state.labelMap.active.empty() && m_state.labelMap.locked.empty()
                && m_state.labelMap.visible.empty());
    EXPECT_EQ(m_labelChanges, 1);
}

TEST_F(SharedStateTest, LockedLabelsByValue)
{
    EXPECT_EQ(m_state.labelMap.lockedLabels(), (std::array<bool, 256>{}));
    activate(0);  // values 0, 1, 2, 7
    // The list goes by position and the mask by value: position 3 is Spleen with value 7, so
    // mask[7] is set while mask[3] stays false.
    m_state.labelMap.locked = {false, false, false, true};
    const std::array<bool, 256> mask = m_state.labelMap.lockedLabels();
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(mask[std::size_t(value)], value == 7) << value;
}

}  // namespace
}  // namespace Quarvex::Testing
