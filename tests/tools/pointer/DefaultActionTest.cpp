/*
 * Tests the Pointer tool through the page it builds: datasets go in, and the tests click its
 * controls and read back tables, marks on the record and stored settings. The fixture builds the
 * page once without a dataset; open() then hands one over, announces it and activates the tool,
 * which fills the page. Statistics reach the table at once for small images and from a worker for
 * large ones, so only the large case has to wait. Two tests do without the fixture and check the
 * tool's rules and its registration.
 */
#include "tools/pointer/ui/DefaultAction.h"

#include "../framework/TestPages.h"
#include "../framework/ToolFixture.h"
#include "common/VindraSettings.h"
#include "dataset/DataSetPixelwiseData.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/pointer/PointerRules.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// A cell without an item becomes an empty string, so the list keeps one entry per row and its
// positions match the table's rows.
QStringList column(const QTableWidget &table, int col)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << (table.item(row, col) ? table.item(row, col)->text() : QString());
    return texts;
}

TEST(PointerRules, ScalingMatrixAndInformationRows)
{
    const struct
    {
        // The factor replaces one diagonal entry of an identity matrix. A deviation of 0.00005
        // still counts as no scaling, while both enlarging and shrinking are reported.
        double scale;
        bool warns;
    } scales[] = {{1.0, false}, {1.00005, false}, {2.0, true}, {0.5, true}};
    for (const auto &row : scales) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(0, 0) = row.scale;
        EXPECT_EQ(Pointer::hasScalingMatrix(m), row.warns) << row.scale;
    }

    ImageInfoDataComponent info;
    info.patientName.setValue("Doe^Jane");
    info.seriesNumber.setValue("7");
    info.frameOfReferenceUid.setValue("1.2.3");
    const auto groups = Pointer::imageInformationGroups(info);
    // Asserted rather than expected, because the lines below index the groups. With the study
    // group dropped, the series moves up to index 1 and the frame of reference to 2.
    ASSERT_EQ(groups.size(), 3u) << "the empty study group is left out";
    EXPECT_EQ(groups[0][0].caption, "Patient Name");
    EXPECT_EQ(groups[1][0].caption, "Series Number");
    EXPECT_EQ(groups[2][0].value, "1.2.3");
}

class PointerTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The project is set before ui() builds the page. The page gets no parent widget, so
        // m_page owns it.
        m_tool.project = m_project.get();
        m_page.reset(m_tool.ui(nullptr));
    }

    // Follows the order the tool relies on: dataset pointer, change notice, active flag,
    // activation. It can be called again in one test to swap the dataset under the same page.
    void open(std::unique_ptr<DataSet> dataSet)
    {
        m_dataSet = std::move(dataSet);
        m_tool.dataSet = m_dataSet.get();
        m_tool.dataSetChanged();
        m_tool.active = true;
        m_tool.activate();
    }

    void TearDown() override
    {
        // A test may have deactivated the tool itself; the flag keeps deactivate() from running
        // twice.
        if (m_tool.active) {
            m_tool.active = false;
            m_tool.deactivate();
        }
    }

    std::unique_ptr<Project> m_project = toolProject();
    DefaultAction m_tool;
    std::unique_ptr<QWidget> m_page;
    // Members are destroyed in reverse order: the dataset, then the page, the tool and last the
    // project they were made from.
    std::unique_ptr<DataSet> m_dataSet;
};

// A 3-label map on a small volume is computed at once: one row per label present (the
// background included), volumes with their unit, and the column toggle.
TEST_F(PointerTool, StatisticsOfALabelMapAtOnce)
{
    auto dataSet = toolDataSet(*m_project);
    // The reference stays valid after open(), since moving the unique_ptr does not move the
    // dataset itself. The later edit relies on this.
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    paintSlab(labels, 0, 3, 1);
    paintSlab(labels, 4, 5, 2);
    open(std::move(dataSet));

    // The pattern matches both statistics boxes, so a count of 1 together with the lookup below
    // shows that no bounding box table was built.
    ASSERT_EQ(m_page
                  ->findChildren<QGroupBox *>(
                      QRegularExpression("^(Segmentation|BoundingBox)Statistics$"))
                  .size(),
              1);
    DefaultAction::StatisticsWidget &box
        = *control<DefaultAction::StatisticsWidget>(*m_page, "SegmentationStatistics");
    EXPECT_EQ(box.title(), "Segmentations");
    // 16 x 12 x 8 = 1536 values are far below the limit for background work, so the rows can be
    // read without waiting.
    EXPECT_FALSE(m_tool.pointerLogic().statistics().isComputing());
    const QTableWidget &table = *box.table;
    // Row 0 is the header, so the labels start at row 1: Background 1, Liver 2, Kidney 3.
    EXPECT_EQ(column(table, 1), QStringList({"Name", "Background", "Liver", "Kidney"}));
    EXPECT_EQ(table.item(0, 2)->text(), "Volumes");
    // 4 of 16 columns of 12 x 8 voxels of 0.5 x 0.5 x 2 mm = 384 voxels of 0.5 mm³.
    EXPECT_EQ(table.item(2, 2)->text(), "192.00 mm³");
    EXPECT_EQ(table.item(2, 3)->text(), "0");
    EXPECT_FALSE(table.isColumnHidden(3));
    EXPECT_TRUE(table.isColumnHidden(5));
    // The button sits in the header row and swaps two sets of columns: a click hides 3 and shows
    // 6, and a second click brings the first set back.
    auto *toggle = qobject_cast<QToolButton *>(table.cellWidget(0, 7));
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    EXPECT_TRUE(table.isColumnHidden(3));
    EXPECT_FALSE(table.isColumnHidden(6));
    toggle->click();
    EXPECT_FALSE(table.isColumnHidden(4));
    EXPECT_TRUE(control<QLabel>(*m_page, "StatisticsHint")->isHidden());

    // An edit announced by the layer recomputes: the kidney goes, the spleen comes.
    paintSlab(labels, 4, 5, 7);
    // Painting alone notifies nobody; this call does. The table is read right after it, so the
    // recomputation has to finish within the call.
    m_dataSet->pixelwise(0)->incrementDataTimestamp();
    EXPECT_EQ(column(table, 1), QStringList({"Name", "Background", "Liver", "Spleen"}));

    // Results handed in as a computation delivers them replace the rows.
    Statistics kidney;
    kidney.voxelCount = 10;
    // The map is keyed by label value. Label 2 was painted over above, so a Kidney row can come
    // only from these figures and not from the label map.
    m_tool.fillTableWithStats({{2, kidney}}, true);
    EXPECT_EQ(column(table, 1), QStringList({"Name", "Kidney"}));

    // The dataset closes under the page (deleted on the server, say): its figures go with it.
    m_tool.active = false;
    // Deactivated while the dataset is still set, and only then is the pointer cleared. The
    // cleared flag also makes TearDown skip its own call.
    m_tool.deactivate();
    m_tool.dataSet = nullptr;
    m_tool.dataSetChanged();
    EXPECT_TRUE(control<QGroupBox>(*m_page, "StatisticsGroupBox")->isHidden());
    // Even the header row is gone.
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_FALSE(control<QLineEdit>(*m_page, "CommentEdit")->isEnabled());
    EXPECT_TRUE(control<QLabel>(*m_page, "StatisticsHint")->isHidden())
        << "no dataset, nothing to annotate";
}

// An image with a real-world mapping offers its unit beside "Unit:"; choosing it converts the
// statistics. Without a mapping the row is not shown at all.
TEST_F(PointerTool, UnitRowListsTheImagesMappings)
{
    auto dataSet = toolDataSet(*m_project);
    auto mapping = std::make_unique<RealWorldMappingDataComponent>();
    mapping->setMappings({{2.0, -1000.0, "HU"}, {1.0, 0.0, ""}});
    dataSet->image()->components().add(std::move(mapping));
    paintSlab(*dataSet->pixelwise(0)->labelMap(), 0, 3, 1);
    open(std::move(dataSet));

    DefaultAction::StatisticsWidget &box
        = *control<DefaultAction::StatisticsWidget>(*m_page, "SegmentationStatistics");
    // The test does not show the page, so isVisible() would be false for every widget; isHidden()
    // and isVisibleTo() ask for the row's and the combo's own state.
    EXPECT_FALSE(box.unitRow->isHidden());
    EXPECT_TRUE(box.unitCombo->isVisibleTo(box.unitRow));
    QStringList units;
    for (int i = 0; i < box.unitCombo->count(); ++i)
        units << box.unitCombo->itemText(i);
    EXPECT_EQ(units, QStringList({"Intensity", "HU"}));
    const QTableWidget &table = *box.table;
    EXPECT_EQ(table.item(2, 3)->text(), "0");  // the Liver's mean of stored zeros
    // The HU mapping has slope 2 and intercept -1000, so the mean of 0 becomes 2 * 0 - 1000 =
    // -1000.
    box.unitCombo->setCurrentIndex(1);
    EXPECT_EQ(table.item(2, 3)->text(), "-1000 HU");

    // Without a mapping there is no unit row.
    open(toolDataSet(*m_project));
    EXPECT_TRUE(control<DefaultAction::StatisticsWidget>(*m_page, "SegmentationStatistics")
                    ->unitRow->isHidden());
}

// Above 1,000,000 values the statistics run in the background with "Computing..." shown, and
// deactivating the tool stops and joins the computation.
TEST_F(PointerTool, LargeImagesAreComputedInTheBackground)
{
    auto image = std::make_unique<SharedImageSet>();
    // 1001 x 1000 = 1,001,000 values, just over the limit.
    image->add(std::make_shared<SharedImage>(
        TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 1001, 1000, 1))));
    auto dataSet = DataSet::load(*m_project->descriptors()[0], std::move(image), {}, true);
    paintSlab(*dataSet->pixelwise(0)->labelMap(), 0, 9, 2);
    open(std::move(dataSet));
    const QTableWidget &table
        = *control<DefaultAction::StatisticsWidget>(*m_page, "SegmentationStatistics")->table;
    EXPECT_EQ(table.item(0, 0)->text(), "Computing...");
    // The wait keeps the event loop running so that the results can arrive. Until then the table
    // has the single "Computing..." row, hence the test for more than one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() > 1; }, 60000));
    EXPECT_EQ(column(table, 1), QStringList({"Name", "Background", "Kidney"}));
    // A single slice has no volume, so the sizes are headed as areas.
    EXPECT_EQ(table.item(0, 2)->text(), "Areas");

    // Starts a new computation, so that deactivate() can meet a worker that is still running.
    m_tool.startStatsThreads();
    m_tool.active = false;
    m_tool.deactivate();
    EXPECT_FALSE(m_tool.pointerLogic().statistics().isComputing())
        << "deactivate returns after the worker ended";
}

TEST_F(PointerTool, MarksFramesAndRestoresItsConfiguration)
{
    auto image = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 4; ++f)
        image->add(std::make_shared<SharedImage>(
            TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 8, 8, 1))));
    auto dataSet = DataSet::load(*m_project->descriptors()[0], std::move(image), {}, true);
    paintSlab(*dataSet->pixelwise(0)->labelMap(), 0, 1, 1, 2);
    // paintSlab writes voxels only. The per-frame flags are rebuilt from them here, so that frame
    // 2 counts as holding labels.
    dataSet->pixelwise(0)->refreshFlagsByHistogram();
    open(std::move(dataSet));
    DataDescriptor &record = *m_project->descriptors()[0];
    auto *rangeBox = m_page->findChild<QWidget *>("RangeGroupBox");
    ASSERT_NE(rangeBox, nullptr);
    EXPECT_FALSE(rangeBox->isHidden());

    control<FrameSelector>(*m_page, "FrameSelector")->setMode(3);  // all frames
    m_page->findChild<QCheckBox *>("OnlyOnNonAnnotated")->setChecked(true);
    m_page->findChild<QPushButton *>("MarkRangeAnnotated")->click();
    EXPECT_TRUE(record.isConsideredAnnotated(0));
    EXPECT_FALSE(record.isConsideredAnnotated(2)) << "a frame with labels is left alone";
    // Without the restriction the range covers all four frames again.
    m_page->findChild<QCheckBox *>("OnlyOnNonAnnotated")->setChecked(false);
    m_page->findChild<QPushButton *>("MarkRangeNotAnnotated")->click();
    EXPECT_FALSE(record.isConsideredAnnotated(0));

    Properties stored("Pointer");
    // No layout has this number, so the combo box ends up with no selection.
    stored.setParam("ViewsLayout", 5);
    stored.setParam("frameSelection", 3);
    stored.setParam("Views3D", false);
    m_tool.configure(&stored);
    EXPECT_EQ(m_page->findChild<QComboBox *>("ViewLayout")->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>(*m_page, "ModeBox")->currentText(), "All frames");
    Properties written("Pointer");
    m_tool.configuration(&written);
    // Each default is the opposite of the expected value, so a key that was not written fails the
    // check. Views2D was not among the stored settings and keeps its state.
    EXPECT_FALSE(written.param<bool>("Views3D", true));
    EXPECT_TRUE(written.param<bool>("Views2D", false));
}

// Showing or hiding views and changing the layout animate the change but leave the user's
// animation setting as it was, on or off.
TEST_F(PointerTool, ViewChangesKeepTheUsersAnimationSetting)
{
    for (const bool userSetting : {true, false}) {
        Animations::enableAnimations(userSetting);
        for (const char *button : {"Show2DViews", "ShowSliceViews", "Show3DView"}) {
            auto *toggle = m_page->findChild<QAbstractButton *>(button);
            ASSERT_NE(toggle, nullptr) << button;
            toggle->click();
            EXPECT_EQ(Animations::animationsEnabled(), userSetting) << button;
        }
        auto *layout = m_page->findChild<QComboBox *>("ViewLayout");
        // Picks an index other than the current one, because a combo box signals only a real
        // change.
        layout->setCurrentIndex(layout->currentIndex() == 1 ? 2 : 1);
        EXPECT_EQ(Animations::animationsEnabled(), userSetting) << "layout";
    }
    // The setting is static and outlives the test, so it is switched back on for the tests that
    // follow.
    Animations::enableAnimations(true);
}

TEST_F(PointerTool, PatientInformationOnlyWhenTheSettingAllows)
{
    auto dataSet = toolDataSet(*m_project);
    auto *info = dataSet->image()->components().getOrCreate<ImageInfoDataComponent>();
    info->patientId.setValue("P-17");
    info->studyDescription.setValue("Abdomen");
    open(std::move(dataSet));
    auto *box = m_page->findChild<QGroupBox *>("ImageInfoGroupBox");
    EXPECT_TRUE(box->isHidden());
    {
        VindraSettings settings;
        settings.showPatientInformation.setValue(true);
    }
    // The page is already open; this static signal makes it read the setting again.
    VindraSettings::settingsChanged.emitSignal();
    EXPECT_FALSE(box->isHidden());
    auto *form = m_page->findChild<QFormLayout *>("ImageInfoLayout");
    ASSERT_NE(form, nullptr);
    // Two rows, each followed by its group's separator.
    EXPECT_EQ(form->rowCount(), 4);
}

TEST(PointerRegistration, TheProductOffersTheTool)
{
    RegistryGuard registry;
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});
    const auto tools = AnnotationActionHelpers::instantiateActions(false);
    // Stops here when nothing was registered, since front() needs at least one element.
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.front()->text(), "Pointer");
}

}  // namespace
}  // namespace Quarvex::Testing
