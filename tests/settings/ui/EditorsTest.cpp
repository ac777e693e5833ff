/*
 * Exercises the tag editor with its choices dialog, and the licence list with its form. Their
 * dialogs run nested inside the call that opens them, so a test first queues a menu pick, an
 * accept or reject, or a callback that operates the window, and then makes the call. Outcomes are
 * read back through tagTypes(), values() and currentState(), with the item views checked
 * alongside. Identifiers get special attention: they must survive renaming, moving and adding,
 * while names and positions change.
 */
#include "common/Utils.h"
#include "common/ui/UiHelpers.h"
#include "settings/ui/DatasetLicenseEditor.h"
#include "settings/ui/TagsEditor.h"
#include "support/Controls.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

// Starts with an empty answer queue and fails a test that leaves an answer unused, which would
// mean an expected menu or dialog did not open.
class EditorsTest : public ::testing::Test
{
protected:
    void SetUp() override { ModalResponder::instance()->reset(); }
    void TearDown() override { EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u); }
};

// Serves as both input and expected value: each call builds an equal list, so comparing it with
// tagTypes() checks every field that TagType compares. One tag is locked and one has choices, to
// cover both special cases.
std::vector<TagType> incomingTags()
{
    TagType flag;
    flag.name = "Reviewed";
    flag.id = "flag";
    flag.color = Qt::red;
    flag.locked = true;
    TagType quality;
    quality.name = "Quality";
    quality.id = "quality";
    quality.color = Qt::blue;
    quality.kind = TagType::Enum;
    quality.enumValues = {{"good", "g"}, {"poor", "p"}};
    return {flag, quality};
}

// Tags with choices carry a button in column 3. For other rows indexWidget() gives null and so
// does this function, which lets tests check which row owns the button.
QPushButton *choiceButton(TagsEditor &editor, int row)
{
    return qobject_cast<QPushButton *>(editor.view()->indexWidget(editor.model()->index(row, 3)));
}

TEST_F(EditorsTest, TagsAddedThroughTheKindMenuAreNumberedAndUnidentified)
{
    TagsEditor editor;
    ModalResponder::instance()->triggerMenu("true/false");
    editor.showKindMenu();
    ModalResponder::instance()->triggerMenu("number");
    editor.showKindMenu();
    ModalResponder::instance()->triggerMenu("choice");
    ModalResponder::instance()->accept("Tag choices");
    editor.showKindMenu();
    // The fourth pick is cancelled in its choices dialog and must add no tag, so four menu picks
    // leave three tags.
    ModalResponder::instance()->triggerMenu("choice");
    ModalResponder::instance()->reject("Tag choices");
    editor.showKindMenu();

    const std::vector<TagType> tags = editor.tagTypes();
    ASSERT_EQ(tags.size(), 3u);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(i);
        // Numbering and colours both start at one: the tag at index 0 is "Tag 1" and takes
        // colors()[1], leaving colors()[0] unused by these tags.
        EXPECT_EQ(tags[i].name, QString("Tag %1").arg(i + 1));
        EXPECT_TRUE(tags[i].id.isEmpty());
        EXPECT_FALSE(tags[i].locked);
        EXPECT_EQ(tags[i].color, UI::vec4ToQColor(Utils::colors()[i + 1]));
    }
    EXPECT_EQ(tags[0].kind, TagType::Bool);
    EXPECT_EQ(tags[1].kind, TagType::Float);
    EXPECT_TRUE(tags[1].enumValues.empty());
    // Accepting the dialog untouched yields its single starting choice. That choice already has a
    // generated identifier of 12 characters, while the new tags themselves have none.
    ASSERT_EQ(tags[2].enumValues.size(), 1u);
    EXPECT_EQ(tags[2].enumValues[0].name, "default");
    EXPECT_EQ(tags[2].enumValues[0].id.size(), 12);
    EXPECT_EQ(editor.model()->item(1, 3)->text(), "number");
    EXPECT_EQ(choiceButton(editor, 2)->text(), "1 choice");
}

TEST_F(EditorsTest, IncomingTagsSurviveEditsWithTheirIdentifiers)
{
    TagsEditor editor(incomingTags(), false);
    EXPECT_EQ(editor.tagTypes(), incomingTags());
    EXPECT_EQ(choiceButton(editor, 1)->text(), "2 choices");

    // A click in column 0 toggles the lock, so the second click must restore it.
    editor.cellClicked(0, 0);
    EXPECT_FALSE(editor.tagTypes()[0].locked);
    editor.cellClicked(0, 0);
    EXPECT_TRUE(editor.tagTypes()[0].locked);

    editor.view()->setCurrentIndex(editor.model()->index(1, 2));
    editor.moveCurrentType(true);
    EXPECT_EQ(editor.tagTypes()[0].id, "quality");
    EXPECT_EQ(editor.view()->currentIndex().row(), 0);
    // Widgets set on a view belong to a position, not to the moved data. After the move the button
    // has to be on row 0 and gone from row 1.
    ASSERT_NE(choiceButton(editor, 0), nullptr);
    EXPECT_EQ(choiceButton(editor, 1), nullptr);
    // The tag is already first, so moving it up must change nothing.
    editor.moveCurrentType(true);
    EXPECT_EQ(editor.tagTypes()[0].id, "quality");

    // Adding a value keeps the old identifiers; a kind never changes.
    ModalResponder::instance()->run("Tag choices", [](QWidget *window) {
        // The callback runs while editChoices() waits for the dialog; accept() is what lets that
        // call return and take over the new list.
        auto *dialog = static_cast<EnumValuesDialog *>(window);
        dialog->addValue();
        dialog->accept();
    });
    editor.editChoices(0);
    const TagType quality = editor.tagTypes()[0];
    ASSERT_EQ(quality.enumValues.size(), 3u);
    EXPECT_EQ(quality.enumValues[0].id, "g");
    // The number is the count of values before the addition: with "good" and "poor" present, the
    // third becomes "value #2".
    EXPECT_EQ(quality.enumValues[2].name, "value #2");
    EXPECT_EQ(quality.kind, TagType::Enum);
    EXPECT_EQ(choiceButton(editor, 0)->text(), "3 choices");

    editor.addNewTagType(TagType::Bool, {});
    EXPECT_EQ(editor.tagTypes()[2].name, "Tag 3");
    editor.view()->setCurrentIndex(editor.model()->index(0, 2));
    editor.deleteCurrentType();
    EXPECT_EQ(editor.tagTypes().size(), 2u);
    EXPECT_EQ(editor.tagTypes()[0].id, "flag");
}

TEST_F(EditorsTest, ReadOnlyTagsShowTheirChoicesOnly)
{
    TagsEditor editor(incomingTags(), true);
    EXPECT_TRUE(control<FramedWidgetButton>(editor, "TitleBar")->toolButtons().empty());
    // Would toggle the lock in an editable editor; the comparison at the end of the test shows
    // that it had no effect here.
    editor.cellClicked(0, 0);
    EXPECT_FALSE(editor.model()->item(0, 2)->isEditable());
    ModalResponder::instance()->run("Tag choices", [](QWidget *window) {
        auto *dialog = static_cast<EnumValuesDialog *>(window);
        // Enabled alone means the entries can be read but neither selected nor edited, and without
        // a Cancel button the dialog offers just a way to close it.
        for (int row = 0; row < dialog->list()->count(); ++row)
            EXPECT_EQ(dialog->list()->item(row)->flags(), Qt::ItemIsEnabled);
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            EXPECT_NE(button->text(), "Cancel");
        dialog->accept();
    });
    choiceButton(editor, 1)->click();
    EXPECT_EQ(editor.tagTypes(), incomingTags());
}

TEST_F(EditorsTest, FirstChoiceIsFixedAndOthersMove)
{
    EnumValuesDialog dialog(nullptr, {{"default", "d"}, {"a", "1"}}, false, "Q");
    EXPECT_EQ(dialog.findChild<QLabel *>()->text(), "Choices for tag <b>Q</b>:");
    EXPECT_EQ(dialog.list()->item(0)->flags(), Qt::ItemIsEnabled);
    dialog.list()->item(1)->setSelected(true);
    // "a" sits directly below the fixed first choice, so it cannot go higher and stays at index 1.
    dialog.moveSelected(true);
    EXPECT_EQ(dialog.values()[1].first, "a");
    dialog.addValue();
    dialog.addValue();
    EXPECT_EQ(dialog.values()[3].first, "value #3");
    EXPECT_NE(dialog.values()[2].second, dialog.values()[3].second);
    // Leaves row 1 as the sole selected row, so the move concerns "a" alone. The order goes from
    // default, a, value #2, value #3 to default, value #2, a, value #3.
    dialog.list()->clearSelection();
    dialog.list()->item(1)->setSelected(true);
    dialog.moveSelected(false);
    EXPECT_EQ(dialog.values()[2].first, "a");
    dialog.list()->clearSelection();
    dialog.list()->item(3)->setSelected(true);
    // The last row has nowhere to go, so it stays in place, still selected, and is the one removed
    // next.
    dialog.moveSelected(false);
    EXPECT_EQ(dialog.values()[3].first, "value #3");
    dialog.removeSelected();
    EXPECT_EQ(dialog.values().size(), 3);
    // Selecting the fixed first choice does not make it removable.
    dialog.list()->item(0)->setSelected(true);
    dialog.removeSelected();
    EXPECT_EQ(dialog.values()[0], (QPair<QString, QString>{"default", "d"}));

    // Escape returns nothing even after edits; Return returns the list.
    ModalResponder::instance()->run("Tag choices", [](QWidget *window) {
        auto *values = static_cast<EnumValuesDialog *>(window);
        values->addValue();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(values, &escape);
    });
    // An empty list means cancelled. It cannot be confused with an accepted one here, because the
    // first choice cannot be removed.
    EXPECT_TRUE(getEnumValues(nullptr, {{"default", "d"}}, false, "Q").isEmpty());
    ModalResponder::instance()->run("Tag choices", [](QWidget *window) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
    });
    // In read-only mode Return still hands back the unchanged list.
    EXPECT_EQ(getEnumValues(nullptr, {{"default", "d"}}, true, "Q").size(), 1);
}

DatasetLicenseSystem::DatasetLicense licence(const char *name)
{
    DatasetLicenseSystem::DatasetLicense license;
    license.info.name = std::string(name);
    return license;
}

TEST_F(EditorsTest, LicenceNamesMustBeGivenAndUnique)
{
    const std::vector<DatasetLicenseSystem::DatasetLicense> existing{licence("Open"),
                                                                     licence("Closed")};
    LicenseEditForm fresh(DatasetLicenseComponent::DatasetInfo(), existing, nullptr);
    EXPECT_FALSE(control<QPushButton>(fresh, "LicenseOk")->isEnabled());
    // Names are compared exactly as typed: beside "Open", both "open" and "Open " count as
    // different and are accepted.
    const std::pair<const char *, bool> names[]
        = {{"Open", false}, {"open", true}, {"Open ", true}, {"", false}, {"New", true}};
    for (const auto &[name, enabled] : names) {
        SCOPED_TRACE(name);
        control<QLineEdit>(fresh, "LicenseName")->setText(name);
        EXPECT_EQ(control<QPushButton>(fresh, "LicenseOk")->isEnabled(), enabled);
    }
    // Editing an existing licence must not collide with itself: its own name "Open" is allowed,
    // while "Closed", held by the other one, is refused.
    LicenseEditForm own(existing[0].info, existing, nullptr);
    control<QLineEdit>(own, "LicenseName")->setText("Closed");
    EXPECT_FALSE(control<QPushButton>(own, "LicenseOk")->isEnabled());
    control<QLineEdit>(own, "LicenseName")->setText("Open");
    EXPECT_TRUE(control<QPushButton>(own, "LicenseOk")->isEnabled());
    DatasetLicenseComponent::DatasetInfo info;
    // Surrounding spaces are stored untouched, in line with the exact comparison of names.
    control<QLineEdit>(own, "LicenseName")->setText(" Open  ");
    ASSERT_TRUE(own.store(info));
    EXPECT_EQ(std::string(info.name), " Open  ");
}

TEST_F(EditorsTest, LicenceListEditsKeepIdentifiers)
{
    DatasetLicenseEditor editor;
    editor.setCurrentState({licence("A"), licence("B"), licence("C")});
    // Collects the identifiers in list order; comparing against the list taken before any edit
    // shows where each licence went.
    const auto ids = [&] {
        std::vector<QString> out;
        for (const auto &l : editor.currentState())
            out.push_back(l.id);
        return out;
    };
    const auto before = ids();
    ASSERT_EQ(editor.table()->rowCount(), 3);

    editor.table()->setCurrentCell(0, 0);
    // Moving up from row 0 does nothing and moving down then swaps the first two, so A, B, C
    // becomes B, A, C. The current row follows A to row 1.
    editor.moveCurrent(true);
    editor.moveCurrent(false);
    EXPECT_EQ(ids(), (std::vector<QString>{before[1], before[0], before[2]}));
    EXPECT_EQ(editor.table()->item(1, 0)->text(), "A");
    EXPECT_EQ(editor.table()->currentRow(), 1);

    ModalResponder::instance()->run("", [](QWidget *window) {
        auto *form = static_cast<LicenseEditForm *>(window);
        control<QLineEdit>(form, "LicenseName")->setText("Renamed");
        control<QPushButton>(form, "LicenseOk")->click();
    });
    // Column 1 holds the edit button of a row. Row 1 is A after the move, so the identifier to
    // expect is before[0] even though the name changes.
    qobject_cast<QToolButton *>(editor.table()->cellWidget(1, 1))->click();
    EXPECT_EQ(editor.currentState()[1].id, before[0]);
    EXPECT_EQ(std::string(editor.currentState()[1].info.name), "Renamed");
    EXPECT_EQ(editor.table()->item(1, 0)->text(), "Renamed");

    // A rejected form must leave the list at three entries; the accepted one further down appends
    // "D" as row 3.
    ModalResponder::instance()->reject();
    editor.addNew();
    EXPECT_EQ(editor.currentState().size(), 3u);
    ModalResponder::instance()->run("", [](QWidget *window) {
        auto *form = static_cast<LicenseEditForm *>(window);
        control<QLineEdit>(form, "LicenseName")->setText("D");
        control<QPushButton>(form, "LicenseOk")->click();
    });
    editor.addNew();
    ASSERT_EQ(editor.currentState().size(), 4u);
    EXPECT_EQ(editor.table()->item(3, 0)->text(), "D");

    editor.table()->setCurrentCell(0, 0);
    // Row 0 is B by now, so the renamed A, with its original identifier, moves up to the front.
    editor.removeCurrent();
    EXPECT_EQ(editor.table()->rowCount(), 3);
    EXPECT_EQ(editor.currentState()[0].id, before[0]);
    editor.setCurrentState({});
    EXPECT_EQ(editor.table()->rowCount(), 0);
}

TEST_F(EditorsTest, LicenceFormKeysFollowTheOkButton)
{
    DatasetLicenseComponent::DatasetInfo info;
    info.name = std::string("Open");
    ModalResponder::instance()->run("", [](QWidget *window) {
        auto *form = static_cast<LicenseEditForm *>(window);
        control<QLineEdit>(form, "LicenseName")->setText("Closed");  // taken: Return does nothing
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &enter);
        EXPECT_TRUE(form->isVisible());
        // The refused Return left the form open, so Escape is needed to end it and let
        // licenseEditPopup() return false with info untouched.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &escape);
    });
    EXPECT_FALSE(licenseEditPopup(info, {licence("Open"), licence("Closed")}, nullptr));
    EXPECT_EQ(std::string(info.name), "Open");

    ModalResponder::instance()->run("", [](QWidget *window) {
        auto *form = static_cast<LicenseEditForm *>(window);
        control<QLineEdit>(form, "LicenseName")->setText("Open data");
        // Qt::Key_Enter is the keypad key, distinct from the Qt::Key_Return sent above. With a
        // free name it accepts the form, and only then is the new name written into info.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &enter);
    });
    EXPECT_TRUE(licenseEditPopup(info, {licence("Open"), licence("Closed")}, nullptr));
    EXPECT_EQ(std::string(info.name), "Open data");
}

}  // namespace
}  // namespace Quarvex
