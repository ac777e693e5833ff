// The "Pointer" tool's logic without a window: statistics rows of a label map computed at once
// and recomputed after an edit, frames marked over a range, and the stored settings.

#include "tools/pointer/PointerLogic.h"

#include "../framework/ToolFixture.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// The rows hold labels only, with no header row as in the page's table, so the Liver is rows[1]
// here.
QStringList names(const PointerLogic::TableState &table)
{
    QStringList list;
    for (const auto &row : table.rows)
        list << row.label.name;
    return list;
}

class PointerLogicTest : public ::testing::Test
{
protected:
    // Fills the whole context before dataSetChanged(), because the logic reads project, shared
    // state and dataset from there and takes no arguments. The active flag is set before
    // activate().
    void open(std::unique_ptr<DataSet> dataSet)
    {
        m_dataSet = std::move(dataSet);
        m_context.project = m_project.get();
        m_context.sharedState = &m_shared;
        m_context.dataSet = m_dataSet.get();
        m_logic.dataSetChanged();
        m_context.active = true;
        m_logic.activate();
    }
    void TearDown() override
    {
        m_context.active = false;
        m_logic.deactivate();
    }

    std::unique_ptr<Project> m_project = toolProject();
    std::unique_ptr<DataSet> m_dataSet;
    AnnotationActionSharedState m_shared;
    ToolContext m_context;
    // The logic works on the fixture's own context, so fields set after its construction still
    // reach it. Declared last, it is destroyed before the context, the shared state and the
    // dataset.
    PointerLogic m_logic{m_context};
};

TEST_F(PointerLogicTest, StatisticsRowsFollowTheLabelMap)
{
    auto dataSet = toolDataSet(*m_project);
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    paintSlab(labels, 0, 3, 1);
    paintSlab(labels, 4, 5, 2);
    open(std::move(dataSet));
    // A reference to the live table: after the edit below the same variable shows the new rows.
    const PointerLogic::TableState &table = m_logic.statistics().table(PointerLogic::LabelMapTable);
    ASSERT_EQ(table.shown, PointerLogic::TableState::Shown::Rows);
    EXPECT_EQ(names(table), QStringList({"Background", "Liver", "Kidney"}));
    // 4 of 16 columns of 12 x 8 voxels of 0.5 x 0.5 x 2 mm.
    EXPECT_EQ(table.rows[1].size, "192.00 mm³");
    EXPECT_EQ(m_logic.statistics().sizeHeader(), "Volumes");
    EXPECT_FALSE(m_logic.statistics().statisticsHint());
    EXPECT_FALSE(m_logic.statistics().hasTable(PointerLogic::BoxTable));

    int announced = 0;
    // Connected after open(), so the counter sees only what the edit announces and not the first
    // computation.
    m_logic.statistics().signalStatisticsChanged.connect([&] { ++announced; });
    paintSlab(labels, 4, 5, 7);
    // The painting above goes straight to memory; this call makes the logic recompute, and the
    // rows are expected to be ready when it returns.
    m_dataSet->pixelwise(0)->incrementDataTimestamp();
    EXPECT_EQ(names(table), QStringList({"Background", "Liver", "Spleen"}));
    // How often a change is announced is left open; once is enough.
    EXPECT_GT(announced, 0);
}

TEST_F(PointerLogicTest, MarksFramesOverTheRangeAndStoresItsSettings)
{
    // Four separate single-slice images, so the dataset has four frames that can be marked one by
    // one.
    auto image = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 4; ++f)
        image->add(std::make_shared<SharedImage>(
            TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 8, 8, 1))));
    auto dataSet = DataSet::load(*m_project->descriptors()[0], std::move(image), {}, true);
    paintSlab(*dataSet->pixelwise(0)->labelMap(), 0, 1, 1, 2);
    // Rebuilds the per-frame flags from the painted voxels. Without them frame 2 would not be
    // known to hold labels and markRange could not pass over it.
    dataSet->pixelwise(0)->refreshFlagsByHistogram();
    open(std::move(dataSet));
    DataDescriptor &record = *m_project->descriptors()[0];

    m_logic.recordEditing().frames().mode = 3;  // "All frames" of next, previous, range, all
    m_logic.recordEditing().onlyNotAnnotated = true;
    m_logic.recordEditing().markRange(true);
    EXPECT_TRUE(record.isConsideredAnnotated(0));
    EXPECT_FALSE(record.isConsideredAnnotated(2)) << "a frame with labels is left alone";
    EXPECT_TRUE(m_logic.recordEditing().frameAnnotated)
        << "the shown frame's mark follows the record";
    // The assignment alone has to reach the record: no other call follows before frame 0, the
    // frame shown, is checked.
    m_logic.recordEditing().frameAnnotated = false;
    EXPECT_FALSE(record.isConsideredAnnotated(0));

    Properties stored("Pointer");
    // Only two settings are stored. The frame selection is left out, so the mode 3 set above has
    // to survive configure() and is written back below.
    stored.setParam("ViewsLayout", 5);
    stored.setParam("Views3D", false);
    m_logic.configure(&stored);
    EXPECT_EQ(m_logic.settings().viewsLayout, -1) << "an unknown layout selects none";
    Properties written("Pointer");
    m_logic.configuration(&written);
    std::vector<std::string> keys;
    for (const Properties::Param &param : written.params())
        keys.emplace_back(param.name());
    // Compares names and order, so adding, renaming or moving a stored setting fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"Views2D", "ViewsSlice", "Views3D", "ViewsLayout",
                                              "frameSelection"}));
    // The default is true, so the check fails if the key is missing.
    EXPECT_FALSE(written.param<bool>("Views3D", true));
    EXPECT_EQ(written.param<int>("frameSelection", 0), 3);
}

// The page shows each dataset in the views that can show it: a 2D image after a volume (and a
// volume after it) takes the views' space, though the tool decides which views are shown only
// after the page has laid them out for the dataset.
TEST_F(PointerLogicTest, ViewsThatCanShowTheDatasetTakeTheSpace)
{
    GUI::RadiologyDisplay display;
    // The display needs a size before it is laid out, because the test judges each view by whether
    // it received any area.
    display.resize(QSize(800, 600));
    m_context.displayAdapter = DisplayWidgetMultiAdapter(&display);
    m_context.project = m_project.get();
    m_context.sharedState = &m_shared;
    // Swaps the dataset and repeats the page's order of calls. The logic is told last, when the
    // views already have their places, so a change it makes to the shown views has to lead to a
    // new layout by itself.
    const auto show = [&](std::unique_ptr<DataSet> dataSet) {
        m_dataSet = std::move(dataSet);
        // As the page does: the views get the image and are laid out, then the tool follows.
        for (const auto &v : display.views())
            v->setVisibleData({m_dataSet->image()});
        display.relayout();
        m_context.dataSet = m_dataSet.get();
        m_logic.dataSetChanged();
    };
    // A view counts as shown when its viewport has an area; a view left out of the layout has an
    // empty one.
    const auto laidOut = [&](const GUI::View &view) { return !view.viewport().isEmpty(); };

    show(toolDataSet(*m_project));
    EXPECT_FALSE(laidOut(display.view2D()));
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_TRUE(laidOut(display.sliceView(plane))) << plane;
    EXPECT_TRUE(laidOut(display.view3D()));

    auto flat = std::make_unique<SharedImageSet>();
    // 16 x 12 pixels in one slice: only the 2D view is expected to take this image.
    flat->add(std::make_shared<SharedImage>(
        TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 16, 12, 1))));
    show(DataSet::load(*m_project->descriptors()[0], std::move(flat), {}, true));
    EXPECT_TRUE(laidOut(display.view2D())) << "the 2D image is shown";
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_FALSE(laidOut(display.sliceView(plane))) << plane;
    EXPECT_FALSE(laidOut(display.view3D()));

    // Going back to a volume checks that the slice and 3D views regain the space they gave up for
    // the 2D image.
    show(toolDataSet(*m_project));
    EXPECT_FALSE(laidOut(display.view2D()));
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_TRUE(laidOut(display.sliceView(plane))) << "the volume is shown again " << plane;
    EXPECT_TRUE(laidOut(display.view3D()));
}

}  // namespace
}  // namespace Quarvex::Testing
