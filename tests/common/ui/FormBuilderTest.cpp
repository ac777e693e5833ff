/*
 * Builds small forms with the UI::Form helpers and checks the result by object name, by value
 * range and by where the widgets land. Positions mean something only once the layouts have run, so
 * the tests that compare geometry call layOut() after the last widget is added and before the
 * first check. The combo box test needs no layout, since it looks only at entries.
 */
#include "common/ui/FormBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quarvex;
namespace Form = Quarvex::UI::Form;

namespace {

/// A page of `width` laid out at its size hint's height, shown off screen so that every nested
/// layout places its widgets.
void layOut(QWidget &page, int width)
{
    // The attribute has to be set before show(): the page then counts as shown and its layouts are
    // activated, yet no window appears on the screen.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(width, page.sizeHint().height());
    page.show();
}

TEST(FormBuilder, GroupsAndRowsLandInTheLayoutTheyAreAddedTo)
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto group = Form::addGroup<QGridLayout>(layout, "Range", "RangeGroup");
    // Row 0 of the grid, with the caption in the first column and the field in the second; 1 and
    // 99 are the limits checked below.
    QSpinBox *spin = Form::addSpinRow(group.layout, 0, "Radius", "RadiusLabel", "Radius", 1, 99);
    // The last argument lets the field span two columns, 1 and 2, so that it reaches under the
    // unit label placed in column 2 of the row above.
    auto *wide = Form::addSpinRow(group.layout, 1, "Margin", "MarginLabel", "Margin", 0, 5, 2);
    group.layout->addWidget(Form::label("mm", "Unit", group.box), 0, 2);
    layOut(page, 400);

    EXPECT_EQ(page.findChild<QGroupBox *>("RangeGroup"), group.box);
    EXPECT_EQ(group.box->title(), "Range");
    EXPECT_EQ(layout->indexOf(group.box), 0);
    EXPECT_EQ(page.findChild<QSpinBox *>("Radius"), spin);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 99);
    auto *caption = page.findChild<QLabel *>("RadiusLabel");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Radius");
    // The caption left of its field, on one line; a spanning field reaches under the unit.
    EXPECT_LT(caption->geometry().right(), spin->geometry().left());
    // Caption and field differ in height, and integer centres round, so one pixel of difference
    // still counts as the same line.
    EXPECT_LE(std::abs(caption->geometry().center().y() - spin->geometry().center().y()), 1);
    auto *unit = page.findChild<QLabel *>("Unit");
    EXPECT_LT(spin->geometry().right(), unit->geometry().left());
    EXPECT_GE(wide->geometry().right(), unit->geometry().left());
}

TEST(FormBuilder, ANullEntryOfARowIsTheRoomLeft)
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    // Without margins the row starts at x 0 and fills the whole page width, which the exact
    // positions below rely on.
    layout->setContentsMargins(0, 0, 0, 0);
    // The widgets start without a parent; adding them to a row gives them one, and the page then
    // owns them.
    auto *first = Form::checkBox("First", "First", nullptr);
    auto *last = Form::button("Last", "Last", nullptr, "Press L");
    layout->addWidget(Form::rowWidget(&page, {first, nullptr, last}));
    auto *left = Form::radioButton("Left", "Left", nullptr);
    Form::addRow(layout, {left, nullptr});
    layOut(page, 500);

    EXPECT_EQ(first->x(), 0);
    // QRect::right() is left + width - 1, so in a row 500 wide the last pixel is 499.
    EXPECT_EQ(last->geometry().right(), 499) << "pushed to the right edge";
    // The button keeps its hinted width, which shows that the null entry took the spare room and
    // not the widgets beside it.
    EXPECT_EQ(last->width(), last->sizeHint().width());
    EXPECT_EQ(last->toolTip(), "Press L");
    EXPECT_EQ(left->x(), 0);
    EXPECT_EQ(left->width(), left->sizeHint().width()) << "the stretch takes the rest";
    EXPECT_TRUE(page.isAncestorOf(left));
}

TEST(FormBuilder, ARunRowGivesTheBarTheRoomLeftAndNoText)
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *between = Form::checkBox("Auto", "Auto", &page);
    const Form::RunRow run = Form::addRunRow(layout, "Run", "Run", "Progress", {between});
    layOut(page, 600);

    EXPECT_EQ(page.findChild<QPushButton *>("Run"), run.button);
    EXPECT_EQ(page.findChild<QProgressBar *>("Progress"), run.progress);
    EXPECT_LT(run.button->geometry().right(), between->x());
    EXPECT_LT(between->geometry().right(), run.progress->x());
    // The bar gets more than half of the 600 pixels, although the button and the check box share
    // the row.
    EXPECT_GT(run.progress->width(), 300);
    // A new QProgressBar reports -1 until a value is set, so 0 shows that the row set one. The
    // text is checked again at 50, where the default format would give "50%".
    EXPECT_EQ(run.progress->value(), 0);
    EXPECT_EQ(run.progress->text(), "");
    run.progress->setValue(50);
    EXPECT_EQ(run.progress->text(), "");
}

TEST(FormBuilder, ComboBoxHoldsItsEntriesInOrder)
{
    QWidget page;
    QComboBox *combo = Form::comboBox("Direction", &page, {"Forward", "Backward"});
    EXPECT_EQ(page.findChild<QComboBox *>("Direction"), combo);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Forward");
    EXPECT_EQ(combo->itemText(1), "Backward");
    // The first entry is current without any call to select it.
    EXPECT_EQ(combo->currentIndex(), 0);
}

}  // namespace
