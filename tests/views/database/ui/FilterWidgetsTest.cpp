/*
 * Drives a tag filter menu, a licence filter menu and a tag editor panel as a user would: menu
 * actions are triggered, text is typed and events are sent, then stored state and signal counts
 * are compared. Tags, their stored filters, editors and values belong together by position, so
 * entry 1 of each goes with the second tag of the list. Signal counts run on through a test, which
 * makes the order of its steps matter.
 */
#include "views/database/ui/FilterWidgets.h"

#include "dataset/DatasetLicenseSystem.h"
#include "project/Project.h"
#include "support/ClearButtonFades.h"
#include "support/Controls.h"
#include "support/PrintQString.h"
#include "support/SampleProject.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Properties.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// Choices are appended in the order given and count from 0: for "none", "good", "poor" the value 2
// means "poor".
TagType tag(const QString &name, TagType::Kind kind, std::vector<QString> choices = {})
{
    TagType type;
    type.name = name;
    type.kind = kind;
    type.color = Qt::red;
    for (const QString &choice : choices)
        type.appendNewEnumValue(choice);
    return type;
}

// Matches the whole text and returns the first hit, or null when no entry has it. Callers use the
// result at once, so the text must be that of an existing entry.
QAction *item(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

TEST(TagFilterDropDown, MenuItemsEditTheFilter)
{
    const std::vector<TagType> tags{tag("Reviewed", TagType::Bool),
                                    tag("Quality", TagType::Enum, {"none", "good", "poor"}),
                                    tag("Score", TagType::Float)};
    TagFilterDropDown dropDown(tags, "Tag filter");
    QSignalSpy changed(&dropDown, &TagFilterDropDown::filtersChanged);
    QMenu *reviewed = item(dropDown.menu(), "Reviewed")->menu();
    QMenu *quality = item(dropDown.menu(), "Quality")->menu();

    item(reviewed, "With")->trigger();
    // Each tag's filter is kept as text: "0" for With, "1" for Without and an empty string for
    // Any.
    EXPECT_EQ(dropDown.state().filters[0], "0");
    item(reviewed, "Without")->trigger();
    EXPECT_EQ(dropDown.state().filters[0], "1");
    EXPECT_FALSE(item(reviewed, "With")->isChecked()) << "the two exclude each other";
    item(reviewed, "Any")->trigger();  // checked again
    EXPECT_EQ(dropDown.state().filters[0], "");
    EXPECT_TRUE(item(reviewed, "Any")->isChecked());

    // Choices are stored in ascending order whatever the click order.
    item(quality, "poor")->trigger();
    item(quality, "none")->trigger();
    // "poor" is choice 2 and "none" is choice 0; clicked in that order they are still joined as
    // "0|2".
    EXPECT_EQ(dropDown.state().filters[1], "0|2");

    // A partial number expression is stored but only a complete one filters anew.
    const int before = changed.count();
    dropDown.setFloatFilter(2, ">= 1");
    EXPECT_EQ(changed.count(), before + 1);
    // The clear button of the filled number field fades in; a fade cut short by the next one
    // would leave that one to start where this one began.
    Testing::settleClearButtonFades(dropDown);
    // Reviewed accepts anything, choice 2 is in "0|2" and 3.0 is at least 1, so the values match.
    // The second call changes only the choice to 1, which is enough for a refusal.
    EXPECT_TRUE(dropDown.matchFunction()(
        {TagValue::fromBool(false), TagValue::fromEnum(2), TagValue::fromFloat(3.0f)}));
    EXPECT_FALSE(dropDown.matchFunction()(
        {TagValue::fromBool(false), TagValue::fromEnum(1), TagValue::fromFloat(3.0f)}));

    // A stored state with a choice index out of range is refused and the filter stays.
    Properties stored;
    stored.setParam("0", std::string());
    stored.setParam("1", std::string("7"));
    stored.setParam("2", std::string());
    dropDown.configure(&stored);
    EXPECT_EQ(dropDown.state().filters[1], "0|2");

    item(dropDown.menu(), "Clear Filter")->trigger();
    EXPECT_FALSE(dropDown.hasFilter());
    EXPECT_FALSE(item(quality, "poor")->isChecked());
    // The number field was filled and emptied again: its clear button fades out.
    Testing::settleClearButtonFades(dropDown);
}

TEST(DatasetLicenseFilter, NoneThenClearAndLicenceListChanges)
{
    DatasetLicenseSystem licenses;
    DatasetLicenseComponent::DatasetInfo open;
    open.name = std::string("Open");
    licenses.addNewLicense(open);
    DatasetLicenseFilter filter(licenses);
    EXPECT_FALSE(filter.isEmpty());
    QSignalSpy changed(&filter, &DatasetLicenseFilter::filterChanged);

    item(filter.menu(), "None")->trigger();
    EXPECT_EQ(changed.count(), 1);
    // None is a selectable entry of its own, held as QString() in the set, so choosing it is a
    // filter and differs from an empty set.
    EXPECT_EQ(filter.selectedLicenses(), std::set<QString>{QString()});
    item(filter.menu(), "Clear")->trigger();
    EXPECT_FALSE(filter.hasFilter());
    // One signal came from choosing None; Clear adds two, one from unchecking that item and one of
    // its own: 1 + 2 = 3.
    EXPECT_EQ(changed.count(), 3) << "the unchecked item reacts before Clear announces";

    // A stored identifier the project does not know is kept; a changed licence list clears.
    Properties stored;
    stored.setParam("gone", false);
    filter.configure(&stored);
    EXPECT_TRUE(filter.hasFilter());
    licenses.addNewLicense(open);
    EXPECT_FALSE(filter.hasFilter());
    EXPECT_EQ(filter.menu()->actions().size(), 1 + 2 + 2) << "None, two licences, Clear";
}

TEST(TagSelector, SearchLocksAndWheel)
{
    std::vector<TagType> tags{
        tag("Reviewed", TagType::Bool), tag("Colour", TagType::Enum, {"Red", "Green"}),
        tag("Score", TagType::Float), tag("A", TagType::Bool), tag("B", TagType::Bool)};
    {
        TagSelector five(tags);
        EXPECT_TRUE(Testing::control<QLineEdit>(five, "TagSearch")->isHidden())
            << "five tags: no search field";
    }
    tags.push_back(tag("Locked", TagType::Bool));
    tags.back().locked = true;
    TagSelector selector(tags);
    // isVisible() is true only when the parents are shown as well, so the checks below need this;
    // isHidden() does without.
    selector.show();
    QLineEdit *search = Testing::control<QLineEdit>(selector, "TagSearch");
    EXPECT_FALSE(search->isHidden());

    // Blanks around the text and its case are ignored, so this finds the choice "Red" of Colour.
    // "Reviewed" does not contain "red", but it does contain the "re" tried next.
    search->setText(" RED ");
    EXPECT_TRUE(selector.editors()[1]->isVisible()) << "a choice name matches";
    EXPECT_FALSE(selector.editors()[0]->isVisible());
    search->setText("re");
    EXPECT_TRUE(selector.editors()[0]->isVisible());

    EXPECT_FALSE(selector.editors()[5]->isEnabled());
    EXPECT_EQ(selector.editors()[5]->toolTip(),
              "This tag has been locked - go to Settings to unlock it");

    // Edits are reported; wheel events never change a value.
    QSignalSpy changed(&selector, &TagSelector::changed);
    static_cast<QCheckBox *>(selector.editors()[0])->setChecked(true);
    EXPECT_EQ(changed.count(), 1);
    auto *combo = static_cast<QComboBox *>(selector.editors()[1]);
    // One notch downwards, which would normally move a combo box from entry 0 to entry 1.
    // sendEvent() delivers it before returning, so the index can be checked at once.
    QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    EXPECT_EQ(combo->currentIndex(), 0);

    // Binding values shows them without reporting; read-only disables every editor.
    const std::vector<TagValue> values{TagValue::fromBool(false), TagValue::fromEnum(1),
                                       TagValue::fromFloat(2.5f), TagValue::fromBool(false),
                                       TagValue::fromBool(false), TagValue::fromBool(false)};
    selector.setTagValues(&values);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(changed.count(), 1);
    selector.setReadOnly(true);
    for (QWidget *editor : selector.editors())
        EXPECT_FALSE(editor->isEnabled());
}

}  // namespace
