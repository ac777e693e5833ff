/*
 * Checks that UI::bind keeps a control and a value in step: the control shows the value at once, a
 * user's change is written once, and a change from elsewhere is shown without being written back.
 * The first group binds to Parameter members of a Configurable, the second to fields of a plain
 * record whose owner announces every edit through a single signal. Tests count announcements or
 * edits, because an echo from control to value would leave the values right and show only in the
 * count. Changes of range or entries go through reshape(), so that what the control emits
 * meanwhile is not taken for the user's choice.
 */
#include "common/ui/SettingBinding.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Quarvex;

namespace {

// Each starting value differs from the default of the control bound to it (unchecked, entry 0, 0,
// empty), so a control that shows it must have been filled by the binding.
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
    // Entries come before the binding, since a combo box can select only an entry it already has.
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
    // Keys go in at the cursor, which is at the end once the text has been set, so "ab" becomes
    // "abc".
    QTest::keyClicks(&edit, "c");
    EXPECT_EQ(record.index.value(), 3);
    EXPECT_EQ(record.size.value(), 55);
    EXPECT_EQ(record.text.value(), "abc");

    Record loaded;
    loaded.index = 0;
    loaded.size = 7;
    loaded.text = "x";
    // Assigning a whole record carries the values over into the existing parameters; their
    // connections stay, so all three controls follow.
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
    // First order of destruction: the setting goes while its control lives on, and a later click
    // must not reach it.
    record.reset();
    box->setChecked(false);  // the setting has gone: nothing is written

    Record kept;
    auto other = std::make_unique<QCheckBox>();
    UI::bind(other.get(), kept.flag);
    // Second order: the control goes first. The next assignment would call into a destroyed box if
    // the connection were still there, hence the count of 0 below.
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

    // The new range clamps 40 to 10 and the spin box emits that change; outside reshape() it would
    // be written to the setting as an edit.
    field->reshape([&] { spin.setRange(0, 10); });
    // Clearing moves the current index to -1 and the first new entry moves it to 0. Neither is
    // written, and afterwards index 2 is shown again, now "z".
    entries->reshape([&] {
        combo.clear();
        combo.addItems({"x", "y", "z"});
    });
    EXPECT_EQ(spin.value(), 10);
    EXPECT_EQ(combo.currentText(), "z");
    EXPECT_EQ(record.size.value(), 40);
    EXPECT_EQ(record.index.value(), 2);
    EXPECT_EQ(announced, 0);

    // The setting was 40 all along, so the wider range brings 40 back and not the clamped 10.
    field->reshape([&] { spin.setRange(0, 100); });
    EXPECT_EQ(spin.value(), 40) << "shown again once the range holds it";
    spin.setValue(41);
    EXPECT_EQ(record.size.value(), 41) << "the user's edits still reach the setting";
}

TEST(SettingBinding, AListSelectsTheRowAndRefillingItIsNoChoice)
{
    // The selected row follows the setting (none for -1 or a missing row); the user's pick sets
    // it once; new entries keep the setting and select its row again.
    Record record;
    QListWidget list;
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.addItems({"a", "b", "c", "d"});
    UI::SettingBinding *binding = UI::bind(&list, UI::field(record.index));
    int announced = 0;
    SignalReceiver receiver;
    record.index.signalValueChanged.connect(&receiver, [&] { ++announced; });
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems().front()->text(), "c");

    list.setCurrentRow(0);
    EXPECT_EQ(record.index.value(), 0);
    EXPECT_EQ(announced, 1);
    list.clearSelection();
    EXPECT_EQ(record.index.value(), -1) << "no selection is no row";

    record.index.setValue(3);
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems().front()->text(), "d");
    // Four entries have rows 0 to 3, so row 7 selects nothing.
    record.index.setValue(7);
    EXPECT_TRUE(list.selectedItems().isEmpty());

    // Row 1 exists in the old and the new list, so the selection can be restored; the counter
    // starts again from 0 to cover the refill alone.
    record.index.setValue(1);
    announced = 0;
    binding->reshape([&] {
        list.clear();
        list.addItems({"x", "y"});
    });
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(record.index.value(), 1);
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems().front()->text(), "y");
}

}  // namespace

namespace {

// A page's logic holding a plain record and announcing every edit, the way pages keep their
// choices: the folds are kept within 2..10.
struct Choices
{
    bool labelsOnly = false;
    int folds = 5;
    QString split = "Random";
};

// Every write goes through edit(), which clamps before it announces, so a listener reads only
// adjusted values. The counter goes up with each call, even one that changes nothing, so a binding
// that wrote back while showing a value would be noticed.
class ChoicesLogic
{
public:
    const Choices &choices() const { return m_choices; }
    void edit(const std::function<void(Choices &)> &change)
    {
        change(m_choices);
        m_choices.folds = std::clamp(m_choices.folds, 2, 10);
        ++edits;
        // Emitted last, when the record is complete: bound controls read it back during this call.
        signalChanged.emitSignal();
    }

    Signal<> signalChanged;
    int edits = 0;

private:
    Choices m_choices;
};

// Makes a bindable field from one member of the record: the signal that tells of changes, a getter
// and a setter that goes through edit(). Both lambdas hold the logic by reference, so it must
// outlive the controls bound to it; the tests declare it first. All fields share one signal, so
// any edit refreshes every bound control.
template <class T> UI::Field<T> choiceField(ChoicesLogic &logic, T Choices::*member)
{
    return {
        logic.signalChanged, [&logic, member] { return logic.choices().*member; },
        [&logic, member](const T &value) { logic.edit([&](Choices &c) { c.*member = value; }); }};
}

// The form a page builds: controls named as the page names them, bound to the record.
struct ChoicesForm
{
    explicit ChoicesForm(ChoicesLogic &logic)
    {
        auto *labelsOnly = new QCheckBox(&page);
        labelsOnly->setObjectName("labelsOnly");
        auto *folds = new QSpinBox(&page);
        folds->setObjectName("folds");
        // Wider than the record's own limits of 2 to 10, so the control can hold a value that the
        // record then adjusts.
        folds->setRange(0, 99);
        auto *split = new QComboBox(&page);
        split->setObjectName("split");
        split->addItems({"Random", "Tags"});
        UI::bind(labelsOnly, choiceField(logic, &Choices::labelsOnly));
        UI::bind(folds, choiceField(logic, &Choices::folds));
        // The record stores the entry's text, not its index, so this binding names its own change
        // signal, setter and getter. A text that is not among the entries gives -1 from
        // findText(), which leaves nothing selected.
        splitBinding = UI::bind(
            split, choiceField(logic, &Choices::split), &QComboBox::currentTextChanged,
            [](QComboBox *c, const QString &text) { c->setCurrentIndex(c->findText(text)); },
            [](QComboBox *c) { return c->currentText(); });
    }
    // Finds a control by the object name given above; null if the name or the type does not match.
    template <class T> T *control(const char *name) { return page.findChild<T *>(name); }

    // Parent of the three controls, which are destroyed with it.
    QWidget page;
    UI::SettingBinding *splitBinding = nullptr;
};

TEST(RecordBinding, TheUsersEditReachesTheRecordOnce)
{
    ChoicesLogic logic;
    ChoicesForm form(logic);
    form.control<QCheckBox>("labelsOnly")->click();
    // One step up takes the folds from 5 to 6, within the record's limits.
    QTest::keyClick(form.control<QSpinBox>("folds"), Qt::Key_Up);
    form.control<QComboBox>("split")->setCurrentIndex(1);

    EXPECT_TRUE(logic.choices().labelsOnly);
    EXPECT_EQ(logic.choices().folds, 6);
    EXPECT_EQ(logic.choices().split, "Tags");
    EXPECT_EQ(logic.edits, 3) << "showing the edited record again is no second edit";
}

TEST(RecordBinding, ARecordChangeReachesTheControlsWithoutAnEdit)
{
    ChoicesLogic logic;
    ChoicesForm form(logic);
    EXPECT_EQ(form.control<QSpinBox>("folds")->value(), 5) << "shown at once";

    // One edit changes three fields and announces once. The controls emit their own change signals
    // while being updated, and the count of 1 shows that none came back as an edit.
    logic.edit([](Choices &c) {
        c.labelsOnly = true;
        c.folds = 8;
        c.split = "Tags";
    });
    EXPECT_TRUE(form.control<QCheckBox>("labelsOnly")->isChecked());
    EXPECT_EQ(form.control<QSpinBox>("folds")->value(), 8);
    EXPECT_EQ(form.control<QComboBox>("split")->currentText(), "Tags");
    EXPECT_EQ(logic.edits, 1);
}

TEST(RecordBinding, AnEditTheRecordAdjustsIsShownAsAdjusted)
{
    ChoicesLogic logic;
    ChoicesForm form(logic);
    auto *folds = form.control<QSpinBox>("folds");
    // The spin box accepts 40, the record clamps it to 10, and the control must take over 10 while
    // its own change is still being handled, without counting as a second edit.
    folds->setValue(40);
    EXPECT_EQ(logic.choices().folds, 10);
    EXPECT_EQ(folds->value(), 10);
    EXPECT_EQ(logic.edits, 1);
}

TEST(RecordBinding, NewEntriesKeepTheRecordsValue)
{
    ChoicesLogic logic;
    ChoicesForm form(logic);
    auto *split = form.control<QComboBox>("split");
    logic.edit([](Choices &c) { c.split = "Tags"; });

    // The chosen entry moves to another place and a placeholder comes and goes on the way.
    form.splitBinding->reshape([&] {
        split->clear();
        split->addItems({"Cross validation", "Random", "Tags"});
    });
    // "Tags" was entry 1 and is now entry 2: the selection follows the text, not the old index.
    EXPECT_EQ(split->currentIndex(), 2);
    EXPECT_EQ(logic.choices().split, "Tags");
    EXPECT_EQ(logic.edits, 1) << "entries that come and go are no edit";

    split->setCurrentIndex(0);
    EXPECT_EQ(logic.choices().split, "Cross validation") << "the user's choice still counts";
}

TEST(RecordBinding, MenuItemsAndGroupBoxesFollowBothWays)
{
    ChoicesLogic logic;
    QMenu menu;
    QAction *item = menu.addAction("Labels only");
    item->setCheckable(true);
    QGroupBox group;
    group.setCheckable(true);
    UI::bind(item, choiceField(logic, &Choices::labelsOnly));
    UI::bind(&group, choiceField(logic, &Choices::labelsOnly));
    // A group box made checkable starts out checked, so unchecked here shows that the binding
    // applied the record's value.
    EXPECT_FALSE(group.isChecked());

    item->trigger();
    EXPECT_TRUE(logic.choices().labelsOnly);
    EXPECT_TRUE(group.isChecked()) << "another control on the same field follows";
    group.setChecked(false);
    EXPECT_FALSE(item->isChecked());
    // One edit from the menu item and one from the group box; each control following the other
    // adds none.
    EXPECT_EQ(logic.edits, 2);
}

}  // namespace
