#include "common/ui/SettingBinding.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Quarvex;

namespace {

struct Record : Configurable
{
    Parameter<bool> flag{"flag", true, this};
    Parameter<int> index{"index", 2, this};
    Parameter<int> size{"size", 40, this};
    Parameter<std::string> text{"text", "ab", this};
};

TEST(SettingBinding, ControlShowsTheSettingAndTheUsersChangeSetsItOnce)
{
    Record record;
    QCheckBox box;
    UI::bind(&box, record.flag);
    EXPECT_TRUE(box.isChecked()) << "shown at once";

    int announced = 0;
    SignalReceiver receiver;
    record.flag.signalValueChanged.connect(&receiver, [&] { ++announced; });
    box.click();
    EXPECT_FALSE(record.flag.value());
    EXPECT_EQ(announced, 1) << "no echo back into the setting";

    record.flag = true;  // configure, undo, another control
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(announced, 2);
}

TEST(SettingBinding, CombosSlidersAndTextFollowBothWays)
{
    Record record;
    QComboBox combo;
    combo.addItems({"a", "b", "c", "d"});
    QSlider slider;
    slider.setRange(0, 100);
    QLineEdit edit;
    UI::bind(&combo, record.index);
    UI::bind(&slider, record.size);
    UI::bind(&edit, record.text);
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(slider.value(), 40);
    EXPECT_EQ(edit.text(), "ab");

    combo.setCurrentIndex(3);
    slider.setValue(55);
    QTest::keyClicks(&edit, "c");
    EXPECT_EQ(record.index.value(), 3);
    EXPECT_EQ(record.size.value(), 55);
    EXPECT_EQ(record.text.value(), "abc");

    Record loaded;
    loaded.index = 0;
    loaded.size = 7;
    loaded.text = "x";
    record = loaded;
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(slider.value(), 7);
    EXPECT_EQ(edit.text(), "x");
}

TEST(SettingBinding, EndsWithEitherSide)
{
    auto record = std::make_unique<Record>();
    auto box = std::make_unique<QCheckBox>();
    UI::bind(box.get(), record->flag);
    record.reset();
    box->setChecked(false);  // the setting has gone: nothing is written

    Record kept;
    auto other = std::make_unique<QCheckBox>();
    UI::bind(other.get(), kept.flag);
    other.reset();
    kept.flag = false;
    EXPECT_EQ(kept.flag.signalValueChanged.connectionCount(), 0u);
}

TEST(SettingBinding, ReshapingTheControlLeavesTheSettingAlone)
{
    // A new range that clamps the field, and new entries of a combo box, are no edits of the
    // user's: the setting keeps its value, and the control shows it again where it can.
    Record record;
    QSpinBox spin;
    spin.setRange(0, 100);
    QComboBox combo;
    combo.addItems({"a", "b", "c", "d"});
    UI::SettingBinding *field = UI::bind(&spin, record.size);
    UI::SettingBinding *entries = UI::bind(&combo, record.index);
    int announced = 0;
    SignalReceiver receiver;
    record.size.signalValueChanged.connect(&receiver, [&] { ++announced; });
    record.index.signalValueChanged.connect(&receiver, [&] { ++announced; });

    field->reshape([&] { spin.setRange(0, 10); });
    entries->reshape([&] {
        combo.clear();
        combo.addItems({"x", "y", "z"});
    });
    EXPECT_EQ(spin.value(), 10);
    EXPECT_EQ(combo.currentText(), "z");
    EXPECT_EQ(record.size.value(), 40);
    EXPECT_EQ(record.index.value(), 2);
    EXPECT_EQ(announced, 0);

    field->reshape([&] { spin.setRange(0, 100); });
    EXPECT_EQ(spin.value(), 40) << "shown again once the range holds it";
    spin.setValue(41);
    EXPECT_EQ(record.size.value(), 41) << "the user's edits still reach the setting";
}

}  // namespace
