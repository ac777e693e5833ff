/*
 * Drives three option widgets through their named child controls and checks what they hand back.
 * The frame selector turns a mode and the current frame into a frame range, and the label mappings
 * widget builds a list of source and destination label pairs. The brush settings widget edits a
 * settings group that it shares with its caller and with other widgets: an edit goes from a
 * control into the group, whose changed signal announces it. The group and the project are created
 * before the widgets that refer to them, so they outlive them.
 */
#include "../ToolFixture.h"
#include "support/Controls.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/FrameSelector.h"
#include "tools/framework/ui/LabelMappingsWidget.h"

#include <Quarvex/Data/TypedImage.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// ---- Frame selector -------------------------------------------------------------------------

TEST(FrameSelector, RangesOfEveryMode)
{
    using O = FrameSelector::Options;
    // 31 has the five lowest bits set, one for each mode, so the box offers five entries.
    FrameSelector selector(Flags<O>::fromInt(31), nullptr);
    ASSERT_EQ(control<QComboBox>(selector, "ModeBox")->count(), 5);
    // With no size set there is no last frame to end at, so the end must stay at 0 and not become
    // -1.
    selector.setMode(4);
    EXPECT_EQ(selector.range(3), std::make_pair(0, 0)) << "all frames end at 0 before setSize";
    selector.setMode(1);
    EXPECT_EQ(selector.range(0), std::make_pair(0, 0)) << "next ones end at frame 0 before setSize";

    // Ten frames put the last one at index 9, which is where the open-ended modes below stop.
    selector.setSize(10);
    struct Case
    {
        int mode;
        const char *text;
        // What range(4) must return: zero-based, with both ends included.
        std::pair<int, int> range;
    };
    // With frame 4 of 10 as the current one, mode 1 runs to the last frame (4 to 9) and mode 2
    // starts at the first (0 to 4). Mode 3 ignores the current frame and reads its two boxes,
    // still at their start values here. Mode -1 means no choice, with an empty text and the range
    // 0 to 0.
    const Case cases[] = {
        {0, "Only this frame", {4, 4}},
        {1, "This frame and the next ones", {4, 9}},
        {2, "This frame and the previous ones", {0, 4}},
        {3, "A range of frames", {0, 0}},
        {4, "All frames", {0, 9}},
        {-1, "", {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        selector.setMode(c.mode);
        EXPECT_EQ(selector.mode(), c.mode);
        EXPECT_EQ(control<QComboBox>(selector, "ModeBox")->currentText(), c.text);
        EXPECT_EQ(selector.range(4), c.range);
        // The selector is never shown, so isVisible() would be false for the row in each case;
        // isVisibleTo() tells whether it would appear along with the selector.
        EXPECT_EQ(control<QWidget>(selector, "RangeRow")->isVisibleTo(&selector), c.mode == 3);
    }
    // An index past the five entries selects nothing, which reads back as -1.
    selector.setMode(7);
    EXPECT_EQ(selector.mode(), -1);

    // Explicit range: one-based boxes, zero-based result; editing keeps from <= to.
    selector.setMode(3);
    // Boxes at 1 and 3 give frames 0 to 2; the current frame 7 plays no part.
    control<QSpinBox>(selector, "FromBox")->setValue(1);
    control<QSpinBox>(selector, "ToBox")->setValue(3);
    EXPECT_EQ(selector.range(7), std::make_pair(0, 2));
    control<QSpinBox>(selector, "FromBox")->setValue(6);
    // setValue() does not emit editingFinished, so the signal is sent by hand to trigger the
    // correction. The box edited last wins: From at 6 lifts To from 3 to 6, and To at 2 then pulls
    // From down to 2.
    Q_EMIT control<QSpinBox>(selector, "FromBox")->editingFinished();
    EXPECT_EQ(control<QSpinBox>(selector, "ToBox")->value(), 6);
    control<QSpinBox>(selector, "ToBox")->setValue(2);
    Q_EMIT control<QSpinBox>(selector, "ToBox")->editingFinished();
    EXPECT_EQ(control<QSpinBox>(selector, "FromBox")->value(), 2);
    control<QSpinBox>(selector, "ToBox")->setValue(50);
    EXPECT_EQ(control<QSpinBox>(selector, "ToBox")->value(), 10) << "clamped to the frame count";
}

TEST(FrameSelector, SizesAndOptionDependentIndices)
{
    using O = FrameSelector::Options;
    // With two options the box has two entries, and a mode is the position among the entries
    // offered, not a fixed number for each option.
    FrameSelector selector(O::NextFrames | O::AllFrames, nullptr);
    EXPECT_EQ(control<QComboBox>(selector, "ModeBox")->itemText(0), "This frame and the next ones");
    EXPECT_EQ(control<QComboBox>(selector, "ModeBox")->count(), 2);
    // Zero and negative sizes must be accepted. A choice of frames makes sense from two frames on,
    // so a size of 1 is still not useful.
    selector.setSize(0);
    selector.setSize(-3);
    EXPECT_FALSE(selector.useful());
    selector.setSize(1);
    EXPECT_FALSE(selector.useful());
    selector.setSize(2);
    EXPECT_TRUE(selector.useful());
    // Index 1 means all frames here, while in the selector with five modes it means the next ones.
    selector.setMode(1);
    EXPECT_EQ(selector.range(0), std::make_pair(0, 1));
}

// ---- Brush settings ---------------------------------------------------------------------------

/// A volume of 21 x 21 x 21 voxels of 1 mm: radius range 0.5 to 10.5 mm.
std::shared_ptr<SharedImage> cube(int slices = 21)
{
    // The slice count replaces the third dimension, so cube(1) is a single slice of 21 x 21
    // pixels.
    auto shared = std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 21, 21, slices)));
    // At 1 mm per voxel, voxel counts and millimetres are the same number, which keeps the
    // expected radii easy to derive.
    shared->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    return shared;
}

using Option = BrushSettingsWidget::SettingsOption;
// 63 sets the six lowest option bits.
const Flags<Option> kAll = Flags<Option>::fromInt(63);

TEST(BrushSettings, SliderSpinAndWheelMapping)
{
    AnnotationActionSharedState::BrushSettings settings;
    // Records the argument of each announcement in order, so both the number and the kind of
    // changes can be checked.
    std::vector<bool> changes;
    settings.changed.connect([&](bool all) { changes.push_back(all); });
    BrushSettingsWidget widget(settings, kAll, nullptr);
    widget.adaptToImage(*cube());
    EXPECT_DOUBLE_EQ(widget.minRadius(), 0.5);
    EXPECT_DOUBLE_EQ(widget.maxRadius(), 10.5);

    // The slider holds a percentage of the radius range: 0.5 + 50 % of 10 = 5.5 mm. The spin box
    // shows the diameter, hence 11.
    control<QSlider>(widget, "SizeSlider")->setValue(50);
    EXPECT_FLOAT_EQ(settings.radius, 5.5f);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(widget, "SizeSpin")->value(), 11.0);
    // A diameter of 4 is a radius of 2, which lies (2 - 0.5) / 10 = 15 % into the range.
    control<QDoubleSpinBox>(widget, "SizeSpin")->setValue(4.0);
    EXPECT_FLOAT_EQ(settings.radius, 2.0f);
    EXPECT_EQ(control<QSlider>(widget, "SizeSlider")->value(), 15);

    // Ctrl+wheel moves 3 % of the range per event, whatever the delta, clamped at the top.
    auto wheel = [&](QPoint delta, Qt::KeyboardModifiers modifiers) {
        // The fourth argument is the angle delta; the pixel delta before it stays empty. The
        // return value tells whether the widget took the event or left it for its parent.
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), delta, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    };
    // 3 % of the 10 mm range is 0.3 mm, so 2.0 becomes 2.3 although a delta of 1200 stands for ten
    // ordinary wheel notches.
    EXPECT_TRUE(wheel({0, 1200}, Qt::ControlModifier));
    EXPECT_FLOAT_EQ(settings.radius, 2.3f);
    settings.radius = 10.5f;
    EXPECT_TRUE(wheel({0, 120}, Qt::ControlModifier));
    EXPECT_FLOAT_EQ(settings.radius, 10.5f);
    settings.adaptiveness = 0.5f;
    // Qt reports Alt+wheel as horizontal scrolling on several platforms, so the delta is on the x
    // axis. A negative delta lowers the value by 3 % of the range 0 to 1: 0.5 - 0.03 = 0.47.
    EXPECT_TRUE(wheel({-120, 0}, Qt::AltModifier));
    EXPECT_FLOAT_EQ(settings.adaptiveness, 0.47f);
    EXPECT_FALSE(wheel({0, 120}, Qt::ShiftModifier));

    // Only the 2D switch announces a change with true.
    changes.clear();
    control<QCheckBox>(widget, "Brush2DBox")->toggle();
    control<QCheckBox>(widget, "ContiguousBox")->toggle();
    control<QCheckBox>(widget, "SmoothingBox")->toggle();
    control<QCheckBox>(widget, "ViewsFollowBox")->toggle();
    control<QSlider>(widget, "AdaptivenessSlider")->setValue(20);
    control<QSpinBox>(widget, "NoiseSpin")->setValue(50);
    // Six edits give six entries. A slider and its spin box follow each other, yet an edit of one
    // of them is announced once, not once for each of the two.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, false, false, false, false}));
    EXPECT_TRUE(settings.only2D);
    EXPECT_FALSE(settings.sampleOnPath);
    EXPECT_FALSE(settings.filter);
    EXPECT_FALSE(settings.linkViews);
    // The adaptiveness slider counts in percent, so 20 is stored as 0.2, while the noise level is
    // stored as the number shown.
    EXPECT_FLOAT_EQ(settings.adaptiveness, 0.2f);
    EXPECT_EQ(settings.imageFilterLevel, 50);
    EXPECT_EQ(control<QSlider>(widget, "NoiseSlider")->value(), 50);
}

TEST(BrushSettings, ASmallerImageNarrowsTheFieldsButLeavesTheBrushAlone)
{
    AnnotationActionSharedState::BrushSettings settings;
    BrushSettingsWidget widget(settings, kAll, nullptr);
    widget.adaptToImage(*cube());
    // A radius of 10 fits below the limit of 10.5. Assigning it to the group is enough for the
    // spin box to show the diameter 20.
    settings.radius = 10.0f;
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(widget, "SizeSpin")->value(), 20.0);
    std::vector<bool> changes;
    // Connected after the assignment above, so the list can only hold announcements caused by the
    // change of image.
    settings.changed.connect([&](bool all) { changes.push_back(all); });

    // 7 voxels across: the field ends at a diameter of 7 mm and shows that much; the brush keeps
    // the size chosen, for the next image that has room for it.
    auto small = std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 7, 7, 7)));
    small->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    widget.adaptToImage(*small);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(widget, "SizeSpin")->maximum(),
                     2 * widget.maxRadius());
    EXPECT_LT(control<QDoubleSpinBox>(widget, "SizeSpin")->maximum(), 20.0);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(widget, "SizeSpin")->value(),
                     control<QDoubleSpinBox>(widget, "SizeSpin")->maximum());
    // Lowering the maximum of a spin box makes Qt lower its value and emit valueChanged. Were that
    // written back like a user's edit, the radius would shrink along with the field.
    EXPECT_FLOAT_EQ(settings.radius, 10.0f);
    EXPECT_TRUE(changes.empty());

    // The field can return to 20 because the group still holds a radius of 10.
    widget.adaptToImage(*cube());
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(widget, "SizeSpin")->value(), 20.0);
}

TEST(BrushSettings, KeysToggleTheirBoxesEvenWhenHidden)
{
    AnnotationActionSharedState::BrushSettings settings;
    BrushSettingsWidget widget(settings, kAll, nullptr);
    widget.adaptToImage(*cube(1));  // one slice: 3D-only boxes hidden
    EXPECT_FALSE(control<QCheckBox>(widget, "Brush2DBox")->isVisibleTo(&widget));
    EXPECT_FALSE(control<QCheckBox>(widget, "ViewsFollowBox")->isVisibleTo(&widget));
    auto press = [&](int key, bool repeat = false) {
        // The repeat flag marks the events that a held key goes on sending after its first press.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(press(Qt::Key_D));
    EXPECT_TRUE(settings.only2D);
    EXPECT_TRUE(press(Qt::Key_D, true));
    EXPECT_TRUE(settings.only2D) << "a repeat is accepted without toggling";
    // The box behind this key is hidden for a single slice, yet the key still changes the setting.
    EXPECT_TRUE(press(Qt::Key_F));
    EXPECT_FALSE(settings.linkViews);
    EXPECT_TRUE(press(Qt::Key_S));
    EXPECT_FALSE(settings.filter);
    EXPECT_TRUE(press(Qt::Key_T));
    EXPECT_FALSE(settings.sampleOnPath);
    // A key without a box is not accepted, so Qt passes it on to the parent widget.
    EXPECT_FALSE(press(Qt::Key_X));

    // A widget with only the contiguous box: no grid, other keys left to the parent.
    BrushSettingsWidget small(settings, Option::Contiguous, nullptr);
    EXPECT_EQ(small.findChild<QSlider *>("SizeSlider"), nullptr);
    EXPECT_EQ(small.findChildren<QCheckBox *>().size(), 1);
    // T is left out, since it belongs to the one box this widget has.
    for (int key : {Qt::Key_D, Qt::Key_S, Qt::Key_F}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&small, &event);
        EXPECT_FALSE(event.isAccepted()) << key;
    }
}

TEST(BrushSettings, TwoWidgetsOnOneGroupShowTheSameValues)
{
    AnnotationActionSharedState::BrushSettings settings;
    BrushSettingsWidget first(settings, kAll, nullptr);
    // Held by pointer so that it can be destroyed while the first widget and the group live on.
    auto second = std::make_unique<BrushSettingsWidget>(settings, kAll, nullptr);
    // The two widgets do not know each other: the value reaches the second one through the shared
    // group, 0.8 there being 80 on the percent slider.
    control<QDoubleSpinBox>(first, "AdaptivenessSpin")->setValue(0.8);
    control<QCheckBox>(first, "Brush2DBox")->setChecked(true);
    EXPECT_EQ(control<QSlider>(*second, "AdaptivenessSlider")->value(), 80);
    EXPECT_TRUE(control<QCheckBox>(*second, "Brush2DBox")->isChecked());
    // A widget that goes before its group no longer listens to it.
    second.reset();
    // Were the destroyed widget still connected, this emission would call into freed memory.
    settings.changed.emitSignal(false);
    EXPECT_EQ(control<QDoubleSpinBox>(first, "SizeSpin")->toolTip(), "Ctrl + Wheel");
    EXPECT_EQ(control<QCheckBox>(first, "Brush2DBox")->toolTip(), "Press D");
}

// ---- Label mappings ---------------------------------------------------------------------------

LabelDataComponent sourceLabels(std::map<int, std::pair<std::string, Eigen::Vector4d>> labels)
{
    // The map key is the label value; each entry holds the name and the colour.
    std::map<int, LabelDataComponent::LabelConfig> configs;
    for (const auto &[value, entry] : labels) {
        LabelDataComponent::LabelConfig config;
        config.name = entry.first;
        config.color = entry.second;
        configs[value] = config;
    }
    LabelDataComponent component;
    component.setLabelConfigs(configs);
    return component;
}

// Each test gets its own project, whose layer 0 supplies the destination labels. The source labels
// come from sourceLabels().
class LabelMappings : public ::testing::Test
{
protected:
    std::unique_ptr<Project> m_project = toolProject();  // layer 0: values 0, 1, 2, 7
    const Eigen::Vector4d red{1, 0, 0, 1};
};

TEST_F(LabelMappings, BaseMappingsCoverEveryValueIncluding255)
{
    // The single source label does not limit the base mappings, which run over the whole range of
    // an 8-bit value.
    LabelMappingsWidget widget(*m_project, sourceLabels({{255, {"Edge", red}}}), 0, nullptr);
    const auto mappings = widget.currentMappings();
    // No row has been added, so the list holds just the 256 base pairs, each sending its value to
    // 0.
    ASSERT_EQ(mappings.size(), 256u);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(mappings[std::size_t(v)], std::make_pair(v, 0));
}

TEST_F(LabelMappings, OverriddenRowsAreMarked)
{
    LabelMappingsWidget widget(
        *m_project, sourceLabels({{0, {"Bg", red}}, {3, {"A", red}}, {4, {"B", red}}}), 0, nullptr);
    QSignalSpy spy(&widget, &LabelMappingsWidget::mappingsChanged);
    widget.addMapping();
    widget.addMapping();
    ASSERT_EQ(spy.count(), 2);
    auto rows = widget.rows();
    // Entries are looked up by label value, because the position in the box differs from it: the
    // source values are 0, 3 and 4.
    control<QComboBox>(rows[0], "SourceCombo")
        ->setCurrentIndex(control<QComboBox>(rows[0], "SourceCombo")->findData(3));
    control<QComboBox>(rows[0], "DestinationCombo")
        ->setCurrentIndex(control<QComboBox>(rows[0], "DestinationCombo")->findData(1));
    // Both rows now use source 3, which makes the upper one ineffective: the lower row wins.
    control<QComboBox>(rows[1], "SourceCombo")
        ->setCurrentIndex(control<QComboBox>(rows[1], "SourceCombo")->findData(3));
    control<QComboBox>(rows[1], "DestinationCombo")
        ->setCurrentIndex(control<QComboBox>(rows[1], "DestinationCombo")->findData(7));
    EXPECT_EQ(control<QLabel>(rows[0], "StatusLabel")->toolTip(),
              "This mapping has no effect, because another mapping below uses the same source "
              "label.");
    EXPECT_EQ(control<QLabel>(rows[1], "StatusLabel")->toolTip(), "");
    const auto mappings = widget.currentMappings();
    // Rows follow the 256 base pairs in their order on screen, and an overridden row stays in the
    // list. The first row is therefore at index 256 and the second at 257.
    EXPECT_EQ(mappings[256], std::make_pair(3, 1));
    EXPECT_EQ(mappings[257], std::make_pair(3, 7));

    // With sources 3 and 4 the rows no longer compete, so the mark must go without any row being
    // added or removed.
    control<QComboBox>(rows[1], "SourceCombo")
        ->setCurrentIndex(control<QComboBox>(rows[1], "SourceCombo")->findData(4));
    EXPECT_EQ(control<QLabel>(rows[0], "StatusLabel")->toolTip(), "");

    // Removing a row announces it once and re-marks the rest.
    control<QComboBox>(rows[1], "SourceCombo")
        ->setCurrentIndex(control<QComboBox>(rows[1], "SourceCombo")->findData(3));
    widget.addMapping();
    // The third row takes the first source entry, so that it does not compete for source 3 and the
    // mark depends on the second row alone.
    control<QComboBox>(widget.rows()[2], "SourceCombo")->setCurrentIndex(0);
    EXPECT_NE(control<QLabel>(rows[0], "StatusLabel")->toolTip(), "");
    // Drops the signals counted so far, so that the next count belongs to the removal alone.
    spy.clear();
    // After this call rows[1] must not be used any more; the local list still holds it, while
    // rows[0] stays valid.
    widget.removeMapping(rows[1]);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(widget.rows().size(), 2u);
    EXPECT_EQ(control<QLabel>(rows[0], "StatusLabel")->toolTip(), "");
}

TEST_F(LabelMappings, ResetMapsSharedValuesToThemselves)
{
    LabelMappingsWidget widget(
        *m_project,
        sourceLabels({{0, {"Bg", red}}, {1, {"A", red}}, {2, {"B", red}}, {9, {"C", red}}}), 0,
        nullptr);
    QSignalSpy spy(&widget, &LabelMappingsWidget::mappingsChanged);
    // This row must not survive the reset, which replaces the existing rows.
    widget.addMapping();
    widget.resetToLabelValueMapping();
    std::vector<std::pair<int, int>> rows;
    for (const auto *row : widget.rows())
        rows.emplace_back(row->selectedSourceLabel(), row->selectedDestinationLabel());
    // Source values 0, 1, 2, 9 and layer values 0, 1, 2, 7 have 0, 1 and 2 in common; neither 7
    // nor 9 gets a row.
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(spy.count(), 1) << "only the addMapping announced a change";
    // Without a row, 9 keeps its base pair and goes to 0.
    EXPECT_EQ(widget.currentMappings()[9], std::make_pair(9, 0));

    // The project has no layer 5, so there are no destination labels to match and the reset yields
    // no rows.
    LabelMappingsWidget invalid(*m_project, sourceLabels({{1, {"A", red}}}), 5, nullptr);
    invalid.resetToLabelValueMapping();
    EXPECT_TRUE(invalid.rows().empty());
    invalid.addMapping();
    EXPECT_EQ(control<QComboBox>(invalid.rows()[0], "DestinationCombo")->itemText(0),
              "INTERNAL ERROR: invalid layer index");
    EXPECT_EQ(invalid.rows()[0]->selectedDestinationLabel(), 0);
    EXPECT_EQ(control<QComboBox>(invalid.rows()[0], "SourceCombo")->currentIndex(), -1)
        << "no source value 0";
    // A box with nothing selected reads as label 0.
    EXPECT_EQ(invalid.rows()[0]->selectedSourceLabel(), 0);
}

TEST_F(LabelMappings, ItemTextsAndSwatches)
{
    LabelMappingsWidget widget(*m_project,
                               sourceLabels({{0, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", {0, 0, 0, 0}}},
                                             {1, {"12345678901234567890", {0, 0, 0, 1}}}}),
                               0, nullptr);
    widget.addMapping();
    const QComboBox *source = control<QComboBox>(widget.rows()[0], "SourceCombo");
    // The name of 30 characters is cut to its first and last eight with dots between; the one of
    // exactly 20 stays whole.
    EXPECT_EQ(source->itemText(0), "ABCDEFGH...WXYZ1234");
    EXPECT_EQ(source->itemText(1), "12345678901234567890");
    // An alpha of 0 gives no swatch at all, while opaque black gives one, sampled at the centre of
    // its 16 x 16 pixels.
    EXPECT_TRUE(source->itemIcon(0).isNull());
    EXPECT_EQ(source->itemIcon(1).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::black));
}

}  // namespace
}  // namespace Quarvex::Testing
