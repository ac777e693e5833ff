/*
 * Checks the texts and dialogs that credit models and describe the application, and what the user
 * is told when a link cannot be opened. The text builder is compared directly, while the modal
 * dialogs are driven through ModalResponder, whose answers are registered before the call that
 * opens the box, because that call does not return until the box closes. seen() then tells which
 * boxes appeared and with what text. One test changes environment variables, which belong to the
 * whole process, and sets them again before its checks.
 */
#include "common/ui/InfoBoxes.h"

#include "common/ui/UiHelpers.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Quarvex;
using Testing::ModalResponder;

namespace {

TEST(AcknowledgmentsText, ListsModelsInKeyOrderWithEmptyDefaults)
{
    // "B" is written first on purpose: nlohmann::json keeps object keys sorted, so "A" leads the
    // text.
    const nlohmann::json models
        = {{"B", {{"Authors", "Bea"}, {"Website", "https://b.example"}, {"License", "MIT"}}},
           {"A", {{"Authors", "Al"}}}};
    const QString text = UI::acknowledgmentsText(models);
    // A has only its authors, so its website becomes a link with an empty address and its licence
    // an empty field; no line is dropped.
    EXPECT_EQ(
        text.toStdString(),
        "<p><b>Name</b>: A</p>\n\t<p><b>Authors</b>: Al</p>\n\t<p><b>Website</b>: <a href=\"\" "
        "style=\"color:#29abe2;\"></a></p>\n\t<p><b>License</b>: </p>\n\n"
        "<p><b>Name</b>: B</p>\n\t<p><b>Authors</b>: Bea</p>\n\t<p><b>Website</b>: <a "
        "href=\"https://b.example\" style=\"color:#29abe2;\">https://b.example</a></p>\n\t"
        "<p><b>License</b>: MIT</p>\n\n");
    EXPECT_TRUE(UI::acknowledgmentsText(nlohmann::json::object()).isEmpty());
}

TEST(AcknowledgmentsText, EscapesValuesAndLinksOnlyWebAddresses)
{
    // The "%2" among the authors must come through as it is: with chained QString::arg() calls a
    // value holding a place marker would be filled by the next argument. The file address must
    // appear as plain text without a link.
    const nlohmann::json models
        = {{"<b>x</b>&y", {{"Authors", "%2 <i>"}, {"Website", "file:///etc/passwd"}}}};
    const QString text = UI::acknowledgmentsText(models);
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;y")));
    EXPECT_TRUE(text.contains(QStringLiteral("%2 &lt;i&gt;")));
    EXPECT_FALSE(text.contains(QStringLiteral("<a ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Website</b>: file:///etc/passwd")));
}

TEST(AcknowledgmentsBox, CopyButtonCopiesTheJsonAndKeepsTheBoxOpen)
{
    QWidget parent;
    const nlohmann::json models = {{"Net", {{"Authors", "Al"}}}};
    QMessageBox *box = UI::acknowledgmentsMessageBox(models, &parent, false);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Model Info"));
    EXPECT_EQ(box->parent(), &parent);
    EXPECT_FALSE(box->isVisible());
    box->show();
    QPushButton *copy = nullptr;
    // The button is found by its caption before the click, since the click changes that caption.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == QStringLiteral("Copy to Clipboard"))
            copy = qobject_cast<QPushButton *>(button);
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    // A QMessageBox normally closes on a click of any of its buttons, so staying open is behaviour
    // the copy button needs specially.
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied!"));
    // Comparing parsed JSON leaves the indentation of the copied text free to change.
    EXPECT_EQ(nlohmann::json::parse(QApplication::clipboard()->text().toStdString()), models);
    EXPECT_TRUE(box->button(QMessageBox::Close) != nullptr);
}

TEST(AboutDialog, ShowsVersionLogoAndBothAcknowledgmentFiles)
{
    QString version;
    QString acknowledgments;
    bool hasLogo = false;
    QSize size;
    // The timer fires inside the dialog's own event loop. What it reads is copied into locals,
    // because the checks run only after showAboutDialog() has returned.
    QTimer::singleShot(0, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        // A failed ASSERT leaves only this lambda; the test goes on and fails on the values left
        // unset.
        ASSERT_NE(dialog, nullptr);
        version = dialog->findChild<QLabel *>(QStringLiteral("VersionLabel"))->text();
        hasLogo = !dialog->findChild<QLabel *>(QStringLiteral("AppLogo"))
                       ->pixmap(Qt::ReturnByValue)
                       .isNull();
        acknowledgments
            = dialog->findChild<QTextBrowser *>(QStringLiteral("Acknowledgments"))->toPlainText();
        size = dialog->size();
    });
    ModalResponder::instance()->reject(QStringLiteral("About Quarvex Vindra"));
    UI::showAboutDialog(nullptr);

    EXPECT_EQ(version, QStringLiteral("Quarvex Vindra Version 1.2.0"));
    EXPECT_TRUE(hasLogo);
    EXPECT_EQ(size, QSize(812, 596));
    // The build puts the documentation folder next to bin/: both files, first then second.
    EXPECT_TRUE(acknowledgments.startsWith(QStringLiteral("Quarvex Vindra is built with")));
    EXPECT_TRUE(acknowledgments.contains(QStringLiteral("Machine-learning models")));
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    EXPECT_TRUE(
        ModalResponder::instance()->seen()[0].buttons.contains(QStringLiteral("Go to User Forum")));
}

// Links that no program on the computer can show say so, naming what was to be opened; a
// documentation file that is not there says that instead.
TEST(AboutDialog, LinksThatCannotBeOpenedSayWhy)
{
    // No browser can be found: the search path is empty while the box is open.
    const QByteArray path = qgetenv("PATH");
    // Looking up a program by name goes through PATH, so emptying it leaves no browser to start.
    qputenv("PATH", "");
    qputenv("TEAMCITY_VERSION", "");
    ModalResponder::instance()->run(QStringLiteral("About Quarvex Vindra"), [](QWidget *dialog) {
        // The answer for the error box has to be registered before the click, since the click
        // opens that box and waits for it. The handler then closes the About dialog itself.
        ModalResponder::instance()->accept(QStringLiteral("Error in Open Link"));
        dialog->findChild<QPushButton *>(QStringLiteral("ChangeLog"))->click();
        static_cast<QDialog *>(dialog)->reject();
    });
    UI::showAboutDialog(nullptr);
    // Both variables are set again before the first ASSERT, which could leave the test early and
    // pass the changed values on to later tests.
    qputenv("TEAMCITY_VERSION", "1");
    qputenv("PATH", path);

    const auto &seen = ModalResponder::instance()->seen();
    // Two boxes were seen: the About dialog at 0 and the error box at 1. The size is asserted
    // first because seen[1] is read next.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].text.startsWith(QStringLiteral("No program to show ")));
    EXPECT_TRUE(seen[1].text.contains(QStringLiteral("/changelog.html was found")));
    // The message shows a path without parent steps in it, so the user can follow it.
    EXPECT_FALSE(seen[1].text.contains(QStringLiteral("/../"))) << seen[1].text.toStdString();

    qputenv("TEAMCITY_VERSION", "");
    ModalResponder::instance()->accept(QStringLiteral("Error in Open Link"));
    // A missing local file makes openLink() return false and gives a message of its own, different
    // from the one for a missing program.
    EXPECT_FALSE(UI::openLink(QUrl::fromLocalFile(QStringLiteral("/no/such/manual.html"))));
    qputenv("TEAMCITY_VERSION", "1");
    EXPECT_EQ(ModalResponder::instance()->seen().back().text,
              QStringLiteral("/no/such/manual.html is not installed with this copy of the "
                             "application."));
}

}  // namespace
