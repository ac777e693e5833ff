// The region tools as a user reaches them: chosen in the annotation page's tool chooser, driven
// through their pages, with the label map compared to the expected one and the undo level
// checked by undoing it through the panel's undo tool.
#include "PaintFixture.h"
#include "VindraResources.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"
#include "tools/labelmap/ui/DefineROIAction.h"
#include "tools/labelmap/ui/RefineAction.h"
#include "tools/labelmap/ui/ReplaceValuesAction.h"
#include "tools/labelmap/ui/SliceInterpolationAction.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// A PaintScene whose label map the test draws (s.labels(), s.disc()) before the annotation page
/// loads it, and the annotation page's tool panel with every tool this build announces.
struct RegionScene
{
    // Declared before the panel, so that it is destroyed after it: the panel works on this scene's
    // project, display and dataset.
    PaintScene s;
    // Null until open() is called.
    std::unique_ptr<AnnotationPanel> panel;

    RegionScene(int frames, int width, int height, int slices)
        : s(frames, width, height, slices)
    {
        // Starts the test from an empty label map in each frame. The element count serves as the
        // byte count because a label voxel is one byte.
        for (int f = 0; f < frames; ++f)
            std::memset(s.labels(f).pointer(), 0, s.labels(f).descriptor().numElements());
    }
    ~RegionScene()
    {
        // The dataset is unloaded while the panel still exists, then the panel goes, then the
        // process-wide registration is emptied for the next scene. The panel is null when a test
        // ends before open().
        if (panel)
            panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    /// Opens the annotation page's panel on the dataset as drawn so far.
    void open()
    {
        Resources::init();
        // Emptying the registration first lets several scenes follow one another in one process
        // without entering the tools twice. The panel is built after the registration is filled,
        // and dataLoaded() comes last so that it meets the finished drawing.
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(&s.display),
                                                  nullptr, false, false, nullptr);
        panel->dataLoaded(*s.dataSet);
    }
    /// Chooses the tool by its chooser entry, as the user does.
    template <class T> T *choose(const QString &text)
    {
        int index = -1;
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                index = i;
        // An ASSERT cannot be used in a function that returns a value, so a missing entry is
        // reported here and null is returned for the caller's own ASSERT to stop on.
        EXPECT_GE(index, 0) << text.toStdString() << " is not in the tool chooser";
        if (index < 0)
            return nullptr;
        chooser->setCurrentIndex(index);
        // The same text finds the action behind the chooser entry. The cast yields null if the
        // tool is of another class than the caller expects.
        for (const auto &entry : panel->controller().actions())
            if (entry.text == text)
                return dynamic_cast<T *>(entry.action.get());
        return nullptr;
    }
    void selectLabel(uint64_t position)
    {
        // This is the panel's shared state, not the `shared` of the PaintScene, which serves tools
        // built by PaintScene::tool(). The signal is needed because the field itself announces
        // nothing.
        AnnotationActionSharedState &shared = panel->sharedState();
        shared.labelMap.active = {position};
        shared.labelMap.changed.emitSignal();
    }
    void lockB()
    {
        AnnotationActionSharedState &shared = panel->sharedState();
        // One flag per label position: background and A stay open, B at position 2 is locked.
        shared.labelMap.locked = {false, false, true};
        shared.labelMap.changed.emitSignal();
    }
    void undo() { panel->sharedState().undo.previous(); }
    bool press(int key, bool repeat = false)
    {
        // Goes through the panel, so a test also covers the way from the panel to the chosen tool.
        // The result tells whether the key was taken.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        return panel->inputEvent(&event);
    }
    /// The page of the tool chosen last, as the panel shows it.
    QWidget &page() const { return *control<QStackedWidget>(*panel, "ToolPages")->currentWidget(); }
    UndoAction *undoTool() const
    {
        // Finds the tool by its class, so its text does not matter here.
        for (const auto &entry : panel->controller().actions())
            if (auto *undo = dynamic_cast<UndoAction *>(entry.action.get()))
                return undo;
        return nullptr;
    }
};

}  // namespace

TEST(RegionTools, EveryRegionToolIsInTheToolChooser)
{
    RegionScene r(1, 32, 32, 8);
    r.open();
    // The other tests undo through the panel, so the undo tool has to be there too.
    ASSERT_NE(r.undoTool(), nullptr);
    for (const QString text : {"Define Region of Interest", "Slice Interpolation", "Refine",
                               "Interactive Deformation", "Replace Values"}) {
        bool found = false;
        QComboBox *chooser = control<QComboBox>(*r.panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            found = found || chooser->itemText(i) == text;
        EXPECT_TRUE(found) << text.toStdString();
    }
    // The region of interest is not offered in the single-image window.
    AnnotationPanel single(*r.s.project, DisplayWidgetMultiAdapter(&r.s.display), nullptr, false,
                           true, nullptr);
    // No dataset is loaded into this panel; its tools are already listed after construction. The
    // check reads the list of actions instead of the chooser's texts.
    for (const auto &entry : single.controller().actions())
        EXPECT_NE(entry.text, "Define Region of Interest");
}

TEST(SliceInterpolationTool, FillsTheSlicesBetweenTwoDiscsAroundALockedLabelAndUndoes)
{
    // Two discs of A follow, radius 5 in slice 10 and radius 10 in slice 20, with empty slices
    // left below and above them.
    RegionScene r(1, 48, 48, 32);
    r.s.disc(10, 24, 24, 5, 1);
    r.s.disc(20, 24, 24, 10, 1);
    // A locked voxel of B where the interpolation passes.
    r.s.labels().at(24, 24, 15) = 2;
    const std::vector<uint8_t> before = r.s.copy();
    r.open();
    auto *tool = r.choose<SliceInterpolationAction>("Slice Interpolation");
    ASSERT_NE(tool, nullptr);
    r.lockB();

    // Without an active label the user is told so and nothing changes.
    r.panel->sharedState().labelMap.active = {99};
    r.panel->sharedState().labelMap.changed.emitSignal();
    // Created right before the click, so that earlier messages cannot satisfy the check.
    LogCapture log;
    control<QPushButton>(r.page(), "InterpolateButton")->click();
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", "Please select an active label"));
    EXPECT_EQ(r.s.copy(), before);

    r.selectLabel(1);
    control<QPushButton>(r.page(), "InterpolateButton")->click();
    // Slices 11 to 19 must each be at least as large as the one below, starting from the small
    // disc. The loop leaves the area of slice 19 in `previous`, which may not exceed the large
    // disc. Slice 15 has to manage this although B holds one of its voxels.
    int previous = r.s.count(1, 0, 10);
    for (int z = 11; z < 20; ++z) {
        const int area = r.s.count(1, 0, z);
        EXPECT_GE(area, previous) << "slice " << z;
        EXPECT_GT(area, 0) << "slice " << z;
        previous = area;
    }
    EXPECT_LE(previous, r.s.count(1, 0, 20));
    EXPECT_EQ(r.s.labels().at(24, 24, 15), 2);
    // Slices 5 and 25 lie outside the two discs: the tool fills between them and does not extend
    // the shape beyond.
    EXPECT_EQ(r.s.count(1, 0, 5), 0);
    EXPECT_EQ(r.s.count(1, 0, 25), 0);

    r.undo();
    // The whole frame is compared, so a single undo must take back all the filled slices and leave
    // B's voxel in place.
    EXPECT_EQ(r.s.copy(), before);
}

TEST(SliceInterpolationTool, TellsTheUserWhatCannotBeInterpolated)
{
    RegionScene r(1, 32, 32, 16);
    // Slices 7 and 8 touch, so A is present but there is no slice between them to fill.
    r.s.disc(7, 16, 16, 4, 1);
    r.s.disc(8, 16, 16, 4, 1);
    const std::vector<uint8_t> before = r.s.copy();
    r.open();
    auto *tool = r.choose<SliceInterpolationAction>("Slice Interpolation");
    ASSERT_NE(tool, nullptr);
    struct Case
    {
        uint64_t label;
        int level;
        const char *message;
    };
    // B has no voxel at all, which is reported as an error. A is there but offers no gap, which is
    // just an information.
    for (const Case &c :
         {Case{2, Log::Error, "The selected label is not in the label map"},
          Case{1, Log::Info,
               "No slice could be interpolated - please check that the active label is present "
               "in non-successive slices."}}) {
        // A new capture per case keeps the first case's message from counting for the second.
        LogCapture log;
        r.selectLabel(c.label);
        control<QPushButton>(r.page(), "InterpolateButton")->click();
        EXPECT_TRUE(log.contains(c.level, "Vindra.Utils", c.message)) << c.message;
        EXPECT_EQ(r.s.copy(), before);
    }
    // Nothing was recorded: undoing leaves the label map alone.
    r.undo();
    EXPECT_EQ(r.s.copy(), before);
}

namespace {

struct RefineCase
{
    const char *name;
    // The loop uses it to find the button when `key` is 0; otherwise the key picks the operation.
    RefineOperation operation;
    int key;  ///< 0: the button is clicked
    /// Draws the input into frame 0 of a 32 x 32 x 8 label map; returns the expected map.
    std::function<std::vector<uint8_t>(RegionScene &)> draw;
};

// Both corners are included, so 4 to 14 is 11 voxels wide. A value of 0 cuts a hole into what was
// drawn before.
void box(RegionScene &r, int x0, int y0, int z0, int x1, int y1, int z1, uint8_t v)
{
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                r.s.labels().at(x, y, z) = v;
}

}  // namespace

TEST(RefineTool, EachOperationGivesItsKnownAnswerAndOneUndoLevel)
{
    const std::vector<RefineCase> cases = {
        {"a speck removed", RefineOperation::KeepLargestComponent, Qt::Key_K,
         [](RegionScene &r) {
             // The expected map is copied before the speck is added. The box has 11 x 11 x 4 = 484
             // voxels and the speck 2 x 2 x 1 = 4, so it is clear which component is the largest.
             box(r, 4, 4, 2, 14, 14, 5, 1);
             std::vector<uint8_t> expected = r.s.copy();
             box(r, 25, 25, 6, 26, 26, 6, 1);
             return expected;
         }},
        {"a small part removed", RefineOperation::RemoveSmallComponents, 0,
         [](RegionScene &r) {
             // The lone voxel added after the copy has size 1, below the limit of 5 that the loop
             // sets, while the box of 484 voxels is far above it.
             box(r, 4, 4, 2, 14, 14, 5, 1);
             std::vector<uint8_t> expected = r.s.copy();
             r.s.labels().at(28, 28, 7) = 1;
             return expected;
         }},
        {"a hole filled", RefineOperation::FillHoles, Qt::Key_F,
         [](RegionScene &r) {
             // The hole of 3 x 3 x 2 voxels has box voxels on all sides, in z as well, so it has
             // no connection to the background outside.
             box(r, 4, 4, 1, 14, 14, 6, 1);
             std::vector<uint8_t> expected = r.s.copy();
             box(r, 8, 8, 3, 10, 10, 4, 0);
             return expected;
         }},
        {"one dilation step", RefineOperation::Dilate, Qt::Key_D,
         [](RegionScene &r) {
             // A step of size 1 adds the six face neighbours and no diagonal ones, giving 7
             // voxels. The index is z * 32 * 32 + y * 32 + x, so (17, 16, 4) is 4096 + 512 + 17 =
             // 4625.
             r.s.labels().at(16, 16, 4) = 1;
             std::vector<uint8_t> expected = r.s.copy();
             for (const auto &[dx, dy, dz] : std::vector<std::array<int, 3>>{
                      {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}})
                 expected[std::size_t((4 + dz) * 32 * 32 + (16 + dy) * 32 + 16 + dx)] = 1;
             return expected;
         }},
        {"one erosion step", RefineOperation::Erode, Qt::Key_E,
         [](RegionScene &r) {
             // In a cube of 3 x 3 x 3 voxels just the centre (11, 11, 3) has all its neighbours
             // set, so it alone survives. Its index is 3072 + 352 + 11 = 3435.
             box(r, 10, 10, 2, 12, 12, 4, 1);
             std::vector<uint8_t> expected(r.s.copy().size(), 0);
             expected[std::size_t(3 * 32 * 32 + 11 * 32 + 11)] = 1;
             return expected;
         }},
    };
    for (const RefineCase &c : cases) {
        SCOPED_TRACE(c.name);
        RegionScene r(1, 32, 32, 8);
        // draw() leaves the input in the label map and returns the answer, so it must run before
        // `before` is copied and before the panel loads the data.
        const std::vector<uint8_t> expected = c.draw(r);
        const std::vector<uint8_t> before = r.s.copy();
        r.open();
        auto *tool = r.choose<RefineAction>("Refine");
        ASSERT_NE(tool, nullptr);
        r.selectLabel(1);
        // The dilation and erosion answers assume a filter size of 1, and the small-part case a
        // limit of 5. Both are set for each case so that no default matters.
        control<QSpinBox>(r.page(), "KernelSizeSpinBox")->setValue(1);
        control<QSpinBox>(r.page(), "SmallComponentsSizeSpinBox")->setValue(5);
        if (c.key)
            EXPECT_TRUE(r.press(c.key));
        else
            tool->button(c.operation)->click();
        EXPECT_EQ(r.s.copy(), expected);
        r.undo();
        // One undo must restore the input completely, so the operation may not be split into
        // several levels.
        EXPECT_EQ(r.s.copy(), before);
    }
}

TEST(RefineTool, SparesLockedLabelsAndWorksOnTheChosenFramesOnly)
{
    RegionScene r(3, 32, 32, 8);
    for (int f = 0; f < 3; ++f)
        r.s.labels(f).at(16, 16, 4) = 1;
    // A direct neighbour of A's voxel in the second frame, so the dilation has to run into it.
    r.s.labels(1).at(17, 16, 4) = 2;
    r.open();
    auto *tool = r.choose<RefineAction>("Refine");
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(control<QGroupBox>(r.page(), "FrameGroupBox")
                    ->isVisibleTo(control<QGroupBox>(r.page(), "FrameGroupBox")->parentWidget()));
    EXPECT_EQ(control<QSpinBox>(r.page(), "SmallComponentsSizeSpinBox")->suffix(), " voxels");
    // A 32 x 32 x 8 volume allows filter sizes up to 4; slider and field move together.
    EXPECT_EQ(control<QSpinBox>(r.page(), "KernelSizeSpinBox")->maximum(), 4);
    // The value 3 is there to test the coupling; the field goes back to 1 afterwards because the
    // voxel counts below assume a single step of size 1.
    control<QSlider>(r.page(), "KernelSizeSlider")->setValue(3);
    EXPECT_EQ(control<QSpinBox>(r.page(), "KernelSizeSpinBox")->value(), 3);
    control<QSpinBox>(r.page(), "KernelSizeSpinBox")->setValue(1);
    r.selectLabel(1);
    r.lockB();
    // An explicit range over the second and third frames (counted from 1 on the page).
    FrameSelector *frames = control<FrameSelector>(r.page(), "FrameSelector");
    // The mode is found by its wording, so the order of the entries may change.
    for (int m = 0; m < control<QComboBox>(frames, "ModeBox")->count(); ++m)
        if (control<QComboBox>(frames, "ModeBox")
                ->itemText(m)
                .contains("Range", Qt::CaseInsensitive))
            frames->setMode(m);
    control<QSpinBox>(frames, "ToBox")->setValue(3);
    control<QSpinBox>(frames, "FromBox")->setValue(2);
    EXPECT_TRUE(r.press(Qt::Key_D));
    // Held down, the key repeats without dilating again.
    EXPECT_TRUE(r.press(Qt::Key_D, true));
    // The first frame is outside the range and keeps its single voxel.
    EXPECT_EQ(r.s.count(1, 0), 1);
    // The voxel and five of its six neighbours: 1 + 5 = 6.
    EXPECT_EQ(r.s.count(1, 1), 6);  // B keeps its voxel
    EXPECT_EQ(r.s.labels(1).at(17, 16, 4), 2);
    // With no locked neighbour it is 1 + 6 = 7. Had the repeated key dilated again, this would be
    // 25.
    EXPECT_EQ(r.s.count(1, 2), 7);

    Properties stored;
    tool->configuration(&stored);
    // The default of -1 would show that the key was not written.
    EXPECT_EQ(stored.param<int>("filterSize", -1), 1);
    EXPECT_EQ(stored.param<int>("removeComponentsSize", -1),
              control<QSpinBox>(r.page(), "SmallComponentsSizeSpinBox")->value());
}

TEST(ReplaceValuesTool, ReplacesAMappedTableOverThreeFramesAsOneUndoLevel)
{
    RegionScene r(3, 16, 16, 4);
    r.s.labels(0).at(1, 1, 0) = 1;
    r.s.labels(1).at(2, 2, 1) = 2;
    // A value no label has, only in a frame that is not shown.
    r.s.labels(2).at(3, 3, 2) = 7;
    // The third frame holds both a value to clear and a voxel of A, so one frame has to apply two
    // rows of the table.
    r.s.labels(2).at(4, 3, 2) = 1;
    std::vector<std::vector<uint8_t>> before;
    for (int f = 0; f < 3; ++f)
        before.push_back(r.s.copy(f));
    r.open();
    auto *tool = r.choose<ReplaceValuesAction>("Replace Values");
    ASSERT_NE(tool, nullptr);
    // Background, A, B and "[Value 7]".
    ASSERT_EQ(tool->rowValues(), (std::vector<uint8_t>{0, 1, 2, 7}));
    ASSERT_EQ(control<QWidget>(r.page(), "widgetLabelValues")
                  ->findChildren<QComboBox *>(QRegularExpression("^ReplacementChoice\\d+$"))
                  .size(),
              4);
    // Grey marks a row that maps a value to itself, as A does at first. Row 3 stands for value 7,
    // which has no label: it is preset to the background and so counts as a real replacement.
    EXPECT_EQ(control<QComboBox>(r.page(), "ReplacementChoice1")->styleSheet(), "color: gray");
    EXPECT_EQ(control<QComboBox>(r.page(), "ReplacementChoice3")->currentIndex(), 0);
    EXPECT_EQ(control<QComboBox>(r.page(), "ReplacementChoice3")->styleSheet(), "");
    // A becomes B, B becomes A, 7 becomes background.
    control<QComboBox>(r.page(), "ReplacementChoice1")->setCurrentIndex(2);
    EXPECT_EQ(control<QComboBox>(r.page(), "ReplacementChoice1")->styleSheet(), "");
    // Together with the row above this is a swap, so each voxel must be looked up by its old
    // value. Replacing one value after the other would turn A into B and then back into A.
    control<QComboBox>(r.page(), "ReplacementChoice2")->setCurrentIndex(1);
    control<QPushButton>(r.page(), "ButtonReplaceValues")->click();
    EXPECT_EQ(r.s.labels(0).at(1, 1, 0), 2);
    EXPECT_EQ(r.s.labels(1).at(2, 2, 1), 1);
    EXPECT_EQ(r.s.labels(2).at(3, 3, 2), 0);
    EXPECT_EQ(r.s.labels(2).at(4, 3, 2), 2);
    // The rows follow the label map: value 7 is gone.
    EXPECT_EQ(tool->rowValues(), (std::vector<uint8_t>{0, 1, 2}));

    // The choice is kept as "mappings" and read back by a fresh tool of another page.
    Properties stored;
    tool->configuration(&stored);
    // This tool has neither page nor dataset, so the table must be restored from the properties
    // alone.
    ReplaceValuesAction fresh;
    fresh.configure(&stored);
    EXPECT_EQ(fresh.table().table(), tool->table().table());

    // One undo has to bring back the three frames together, including the value 7 that no label
    // has.
    r.undo();
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(r.s.copy(f), before[std::size_t(f)]) << "frame " << f;
}

TEST(DefineROITool, ControlsKeepOneVoxelAndFollowTheDatasetsRegion)
{
    RegionScene r(1, 100, 40, 1);
    r.open();
    auto *tool = r.choose<DefineROIAction>("Define Region of Interest");
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(tool->cropBox(), nullptr);
    struct Margin
    {
        QSlider *slider;
        QSpinBox *spin;
    };
    std::vector<Margin> c;
    // The names are put together as in "SliderLowX" and "SpinnerUpX". The axis is the outer loop,
    // so a lower margin sits at an even index and its upper partner right after it.
    for (const char *axis : {"X", "Y", "Z"})
        for (const char *end : {"Low", "Up"})
            c.push_back({control<QSlider>(r.page(), QString("Slider%1%2").arg(end, axis)),
                         control<QSpinBox>(r.page(), QString("Spinner%1%2").arg(end, axis))});
    // Lower x, upper x, lower y, upper y, lower z, upper z; a single slice hides Z.
    EXPECT_FALSE(control<QGroupBox>(r.page(), "GroupZ")
                     ->isVisibleTo(control<QGroupBox>(r.page(), "GroupZ")->parentWidget()));
    // The largest margin is the extent minus one, as one voxel must remain: 0 for the single
    // slice, 99 for the width of 100.
    EXPECT_EQ(c[4].spin->maximum(), 0);
    EXPECT_EQ(c[0].slider->maximum(), 99);
    auto *options = r.s.dataSet->image()->components().get<DisplayOptions2d>();
    ASSERT_NE(options, nullptr);
    // While the tool is active the area outside the region is filled; the end of the test checks
    // that this is taken back.
    EXPECT_EQ(options->maskingMode(), DisplayOptionsBase::FillOutside);

    c[1].spin->setValue(20);
    // The upper margin may be at most 100 - 90 - 1 = 9, so the earlier 20 is reduced.
    c[0].slider->setValue(90);
    // The margins 90 and 20 leave no voxel of 100: the side not moved gives way.
    EXPECT_EQ(c[1].spin->value(), 9);
    EXPECT_EQ(c[1].slider->value(), 9);
    EXPECT_EQ(c[0].spin->value(), 90);
    // The dataset's mask must hold the corrected margins, both counted inwards from their own
    // side: 90 + 9 leaves one voxel of 100.
    auto [lower, upper] = r.s.dataSet->mask()->border();
    EXPECT_EQ(lower.x(), 90);
    EXPECT_EQ(upper.x(), 9);
    // The same rule the other way round: the lower margin falls from 90 to 100 - 30 - 1 = 69.
    c[1].slider->setValue(30);
    EXPECT_EQ(c[0].spin->value(), 69);

    control<QPushButton>(r.page(), "ResetROIButton")->click();
    std::tie(lower, upper) = r.s.dataSet->mask()->border();
    EXPECT_EQ(lower, Eigen::Vector3i::Zero());
    EXPECT_EQ(upper, Eigen::Vector3i::Zero());
    for (const auto &pair : c)
        EXPECT_EQ(pair.slider->value(), 0);

    // Leaving the tool takes the masking colour away; the region stays with the dataset.
    c[2].spin->setValue(5);
    // Choosing another tool is what leaves this one. The returned action is not needed, so the
    // base class will do.
    r.choose<AnnotationAction>("Refine");
    EXPECT_EQ(options->maskingMode(), DisplayOptionsBase::ClipOutside);
    // The lower margin of y set above is still in the mask, although the tool is no longer active.
    EXPECT_EQ(r.s.dataSet->mask()->border().first.y(), 5);
}
