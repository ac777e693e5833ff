/*
 * Exercises ModalResponder with real Qt modals: each test scripts its answers first, then makes a
 * blocking call that returns only because the event filter responds. The checks compare that
 * call's result and, in some tests, the recorded windows.
 */
#include <Quarvex/Testing/ModalResponder.h>

#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using Quarvex::Testing::ModalResponder;

namespace {

// Needs a living ModalResponder, as the pointer is dereferenced unchecked.
ModalResponder &responder()
{
    return *ModalResponder::instance();
}

TEST(ModalResponder, AnswersScriptedBoxesAndRecordsWhatItSaw)
{
    // "Discard" is found in the question's text and "Saved" in the second box's title, so both
    // places are covered.
    responder().pressButton(QStringLiteral("Discard"), QStringLiteral("No"));
    responder().accept(QStringLiteral("Saved"));
    EXPECT_EQ(QMessageBox::question(nullptr, QStringLiteral("Close project"),
                                    QStringLiteral("Discard unsaved changes?")),
              QMessageBox::No);
    EXPECT_EQ(QMessageBox::information(nullptr, QStringLiteral("Saved"), QStringLiteral("Done.")),
              QMessageBox::Ok);

    // The count holds only if nothing was recorded before this test began.
    ASSERT_EQ(responder().seen().size(), 2u);
    const ModalResponder::Seen &question = responder().seen()[0];
    EXPECT_EQ(question.className, QStringLiteral("QMessageBox"));
    EXPECT_EQ(question.title, QStringLiteral("Close project"));
    EXPECT_EQ(question.text, QStringLiteral("Discard unsaved changes?"));
    EXPECT_TRUE(question.buttons.contains(QStringLiteral("Yes")));
    EXPECT_EQ(responder().pendingAnswers(), 0u);
}

TEST(ModalResponder, UnscriptedModalFailsFastWithItsTitle)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Project Settings"));
    int result = -1;
    // The macro catches the failure that respond() reports and checks that it names the title.
    // Starting result at -1 shows that Rejected, which is 0, came from exec().
    EXPECT_NONFATAL_FAILURE(result = dialog.exec(), "\"Project Settings\"");
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(responder().seen().size(), 1u);
    EXPECT_FALSE(responder().seen()[0].expected);
}

TEST(ModalResponder, MatchesByRegexAndEntersText)
{
    // The last field turns on regex matching: "^Rename .*" fits the title "Rename label", and
    // "Liver" replaces the preset "Label 1" before the dialog is accepted.
    responder().add({QStringLiteral("^Rename .*"), ModalResponder::Action::SetText,
                     QStringLiteral("Liver"), true});
    bool ok = false;
    const QString text
        = QInputDialog::getText(nullptr, QStringLiteral("Rename label"), QStringLiteral("Name"),
                                QLineEdit::Normal, QStringLiteral("Label 1"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, QStringLiteral("Liver"));
}

TEST(ModalResponder, TriggersMenuEntries)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    QAction *remove = menu.addAction(QStringLiteral("&Remove"));
    responder().triggerMenu(QStringLiteral("Remove"));
    EXPECT_EQ(menu.exec(QPoint(10, 10)), remove);

    // Closing the menu without triggering an item makes exec() return null.
    responder().reject();
    EXPECT_EQ(menu.exec(QPoint(10, 10)), nullptr);
}

}  // namespace
