/*
 * Runs the modal settings dialogs from opening to result and checks which questions they ask on
 * the way. A test queues a function for the window title, calls the dialog function, and the
 * queued function then works inside the open window until it is accepted or rejected. Acceptance
 * yields a result and rejection an empty one. Follow-up boxes need their own answer queued from
 * within, before the action that raises them, and TearDown fails if one is left over.
 */
#include "settings/ui/SettingsDialog.h"

#include "TestPages.h"
#include "settings/ui/LayersEditor.h"
#include "settings/ui/ProjectWidget.h"
#include "support/Controls.h"
#include "support/FixtureProject.h"
#include "support/SampleProject.h"

#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/OpenedLinks.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QAbstractSpinBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <QtTest/QTest>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

// Finds the page by object name as a plain QWidget and casts it without a runtime check, so the
// object named ProjectSettings must really be a ProjectWidget.
ProjectWidget *projectPage(QWidget *dialog)
{
    return static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
}

// click() does nothing on a disabled button, so a form that cannot be accepted simply leaves the
// dialog open.
void clickAccept(QWidget *dialog)
{
    dialog->findChild<QPushButton *>("Accept")->click();
}

// Starts with a cleared responder and ends by checking that all queued answers were used. The
// folder holds the projects a test creates.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ModalResponder::instance()->reset(); }
    void TearDown() override { EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u); }

    Testing::TemporaryDirectory m_dir;
};

// With no project given, the dialog offers the project page alone. The first run accepts with the
// default name and a folder; the second empties the name, which disables Accept, and rejects.
TEST_F(SettingsDialogTest, NewProjectShowsOnlyTheProjectPage)
{
    const QString folder = QString::fromStdString(m_dir.file("new"));
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        EXPECT_TRUE(dialog->findChild<QPushButton *>("ApplicationButton")->isHidden());
        control<QLineEdit>(projectPage(dialog), "DirectoryEdit")->setText(folder);
        clickAccept(dialog);
    });
    // Blocks until the dialog closes; the function queued above runs during this call, so its
    // references to local variables are still valid.
    const auto result = settingsDialog(nullptr, false, nullptr, nullptr);
    // Stops the test on an empty result, which must not be dereferenced below.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->settings.name, "New Project");
    EXPECT_EQ(result->settings.path, folder);

    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        control<QLineEdit>(projectPage(dialog), "NameEdit")->clear();
        EXPECT_FALSE(dialog->findChild<QPushButton *>("Accept")->isEnabled());
        static_cast<QDialog *>(dialog)->reject();
    });
    EXPECT_FALSE(settingsDialog(nullptr, false, nullptr, nullptr));
}

// The names the dialog was given may be out of date: Accept asks the server again, and a name
// taken there keeps the dialog open. A server that does not answer lets the name pass.
TEST_F(SettingsDialogTest, NewServerProjectNameIsCheckedWithTheServerOnAccept)
{
    // curl's global initialisation is meant to run once per process and before other use of curl,
    // hence the once_flag, which holds even when tests are repeated.
    static std::once_flag curl;
    std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
    Testing::FakeAnnotationServer server;
    // The server knows this name while the dialog is given an empty list of used names further
    // down. The page's own check therefore passes, and the request made on Accept is what finds
    // the clash.
    server.addProject({{"name", "Lungs <b>"},
                       {"layers", nlohmann::json::array()},
                       {"tags", nlohmann::json::array()}});
    auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
    auto *responder = ModalResponder::instance();
    bool stayedOpen = false;
    // Tries the taken name first, notes whether the dialog survived, then accepts with a free one.
    // The flag is checked after the dialog has returned a result.
    responder->run("Settings", [&](QWidget *dialog) {
        control<QLineEdit>(projectPage(dialog), "NameEdit")->setText(QStringLiteral("Lungs <b>"));
        clickAccept(dialog);
        stayedOpen = dialog->isVisible();
        control<QLineEdit>(projectPage(dialog), "NameEdit")->setText(QStringLiteral("Lungs 2"));
        clickAccept(dialog);
    });
    // Answers the warning raised inside the first clickAccept(). It is queued after the Settings
    // answer but picked by its title.
    responder->accept(QStringLiteral("Invalid project name"));
    const auto result
        = remoteProjectSettingsDialog(server.baseUrl(), provider, {}, "1.4.0", nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->settings.name, QStringLiteral("Lungs 2"));
    EXPECT_TRUE(stayedOpen);
    QStringList warnings;
    // seen() also records the settings window, so the warnings are filtered out by title; exactly
    // one is expected, as the second name is free.
    for (const auto &seen : responder->seen())
        if (seen.title == QStringLiteral("Invalid project name"))
            warnings << seen.text;
    // The message is rich text, so the name has to be escaped: the typed <b> appears as &lt;b&gt;
    // and only the dialog's own bold tags act as markup.
    EXPECT_EQ(warnings, QStringList{QStringLiteral(
                            "A project with the name <b>Lungs &lt;b&gt;</b> already exists on "
                            "the server")});

    std::string deadServer;
    {
        // The server lives for this block only. Its address stays well formed afterwards, but
        // nothing answers there.
        Testing::LoopbackHttpServer gone;
        deadServer = gone.baseUrl();
    }
    // Drops the windows recorded by the first half. No warning is queued this time, since the
    // unanswered request must let the name through.
    responder->reset();
    responder->run("Settings", [&](QWidget *dialog) {
        control<QLineEdit>(projectPage(dialog), "NameEdit")->setText(QStringLiteral("Lungs <b>"));
        clickAccept(dialog);
    });
    const auto unchecked = remoteProjectSettingsDialog(deadServer, provider, {}, "1.4.0", nullptr);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->settings.name, QStringLiteral("Lungs <b>"));
}

// Accepts an unchanged project and then rejects it. Accepting still yields a result.
TEST_F(SettingsDialogTest, UnchangedProjectClosesWithoutQuestions)
{
    auto project = Testing::sampleProject(QString::fromStdString(m_dir.file("p")));
    ModalResponder::instance()->run("Settings", [](QWidget *dialog) { clickAccept(dialog); });
    EXPECT_TRUE(settingsDialog(project.get(), false, nullptr, nullptr));
    ModalResponder::instance()->run(
        "Settings", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    EXPECT_FALSE(settingsDialog(project.get(), false, nullptr, nullptr));
    // Two runs, two windows: the settings dialog each time and no question box in between.
    EXPECT_EQ(ModalResponder::instance()->seen().size(), 2u);
}

// Return in a field of either page finishes the field only: no button of the dialog is pressed
// for it, so the documentation does not open, the page stays and the dialog stays open.
TEST_F(SettingsDialogTest, ReturnInAFieldPressesNoButton)
{
    auto project = Testing::sampleProject(QString::fromStdString(m_dir.file("p")));
    Testing::OpenedLinks sink(QStringLiteral("file"));
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        auto *stack = control<QStackedWidget>(dialog, "ProjectOrApplication");
        // Pairs the button that shows a page with a field on that page, one pair for each of the
        // two pages.
        const std::pair<const char *, const char *> fields[]
            = {{"ProjectButton", "NameEdit"}, {"ApplicationButton", "ImageSetPageStep"}};
        for (const auto &[tab, name] : fields) {
            SCOPED_TRACE(name);
            control<QPushButton>(dialog, tab)->click();
            // Taken after the tab click, so a later change of index can come only from the Return
            // key.
            const int page = stack->currentIndex();
            QWidget *field = control<QWidget>(dialog, name);
            // A spin box takes typing through an inner line edit, so the key is sent there, where
            // it would arrive for a user.
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
                field = spin->findChild<QLineEdit *>();
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_EQ(stack->currentIndex(), page);
            EXPECT_TRUE(dialog->isVisible());
        }
        // Checked while the dialog is still open, after both fields have been tried.
        EXPECT_TRUE(sink.urls.empty());
        // Nothing was edited, so rejecting raises no question and needs no further answer.
        static_cast<QDialog *>(dialog)->reject();
    });
    EXPECT_FALSE(settingsDialog(project.get(), false, nullptr, nullptr));
}

// A project with every kind of tag, licences, label names and an annotation layer, as it was
// read back from its file: opening the settings and closing them asks nothing.
TEST_F(SettingsDialogTest, UnchangedRichProjectClosesWithoutQuestions)
{
    const QString folder = QString::fromStdString(m_dir.file("rich"));
    // Two datasets without image files: the settings comparison is what counts here.
    Testing::FixtureOptions options;
    options.datasets = 2;
    options.images = false;
    Testing::writeFixtureProject(folder, options);
    auto project = Testing::openFixtureProject(folder);
    // An unopened project would turn the dialog into one for a new project, so the test stops
    // instead.
    ASSERT_TRUE(project);
    ModalResponder::instance()->run(
        "Settings", [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    EXPECT_FALSE(settingsDialog(project.get(), false, nullptr, nullptr));
    // The settings dialog is the one window seen. A value that did not survive the trip through
    // the file unchanged would raise the unsaved changes box and make this 2.
    EXPECT_EQ(ModalResponder::instance()->seen().size(), 1u);
}

// Escape in the question about unsaved changes closes the settings, as Yes does; nothing of
// the changes is kept.
TEST_F(SettingsDialogTest, EscapeInTheCloseQuestionClosesTheSettings)
{
    auto project = Testing::sampleProject(QString::fromStdString(m_dir.file("p")));
    // Copied before the dialog opens, to prove at the end that the edit did not reach the project.
    const QString name = project->settings().name;
    QString asked;
    bool closed = false;
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        control<QLineEdit>(projectPage(dialog), "NameEdit")->setText("Renamed");
        // Queued before Escape is sent to the dialog, because that key press opens the box and
        // returns after the box has closed.
        ModalResponder::instance()->run("There are unsaved project changes", [&](QWidget *box) {
            asked = static_cast<QMessageBox *>(box)->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        // The first Escape goes to the settings and raises the question; the one sent inside the
        // function above answers it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        closed = !dialog->isVisible();
        if (!closed)  // ends the window without asking again
            static_cast<QDialog *>(dialog)->done(QDialog::Rejected);
    });
    EXPECT_FALSE(settingsDialog(project.get(), false, nullptr, nullptr));
    EXPECT_EQ(asked, "There are unsaved project changes, do you want to close the settings "
                     "anyway?");
    EXPECT_TRUE(closed);
    EXPECT_EQ(project->settings().name, name);
}

// Makes two changes worth confirming, removes a layer and disables a tool, and checks the text of
// the confirmation. No in that box must return to the open dialog with the edits intact, and a
// later Yes must apply them.
TEST_F(SettingsDialogTest, NotableChangesAreConfirmedAsNestedLists)
{
    Testing::RegistryGuard registry;
    // The tools must be registered before the dialog is built, as Erase is looked up in its action
    // list below.
    for (const char *name : {"Pointer", "Brush", "Erase"})
        AnnotationActionHelpers::registerAction(
            [name = QString(name)](bool) {
                return std::make_unique<Testing::RecordingAction>(name);
            },
            0);
    auto project = Testing::sampleProject(QString::fromStdString(m_dir.file("p")));
    QString informative;
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        ProjectWidget *page = projectPage(dialog);
        LayersEditor *labels = control<LayersEditor>(page, "PixelwiseLayersEditor");
        // The sample project has two pixelwise layers; index 1 is the one named Lesion in the
        // expected text.
        labels->selectLayer(1);
        labels->deleteCurrentLayer();
        control<QListWidget>(page, "listConfigureEnabledActions")
            ->findItems("Erase", Qt::MatchExactly)
            .first()
            ->setCheckState(Qt::Unchecked);
        // The first answer is No. The text is copied out because the box does not outlive the
        // call.
        ModalResponder::instance()->run("The following changes will be applied", [&](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            informative = box->informativeText();
            // No is the default, so pressing Return does not apply a removal by accident.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::No)->click();
        });
        clickAccept(dialog);
        EXPECT_TRUE(dialog->isVisible());
        // Closing with unsaved changes asks; No keeps the window.
        ModalResponder::instance()->pressButton("There are unsaved project changes", "&No");
        static_cast<QDialog *>(dialog)->reject();
        EXPECT_TRUE(dialog->isVisible());
        // Same title as before, now answered with Yes: the edits made at the start are still
        // pending and are confirmed again.
        ModalResponder::instance()->pressButton("The following changes will be applied", "&Yes");
        clickAccept(dialog);
    });
    const auto result = settingsDialog(project.get(), false, nullptr, nullptr);
    ASSERT_TRUE(result);
    // Two layers less the deleted one.
    EXPECT_EQ(result->pixelwiseLayers.size(), 1u);
    // Only the difference is reported: Brush was disabled in the project already, so Erase stands
    // alone under the newly disabled tools. The layer's removal follows as its own item.
    EXPECT_EQ(informative.toStdString(),
              std::string("<ul><li>Set of available actions changed:</li><li>Newly disabled:</li>"
                          "<li><ul><li>Erase</li><li></li></ul></li>"
                          "<li>The pixelwise layer <b>Lesion</b> will be removed</li></ul>"
                          "Do you want to proceed?"));
    // Unlike the message, the result holds the full list, the earlier Brush included.
    EXPECT_EQ(result->settings.disabledActions, "Brush;Erase");
}

}  // namespace
}  // namespace Quarvex
