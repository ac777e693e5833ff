/*
 * Exercises the opening of a local project, from the boxes shown for a found lock, a wrong format
 * version or a missing file to the dataset that ends up on screen. Some tests call
 * openLocalProject directly; the others hand a command to a host, whose dispatch fills a PassState
 * with the session and whose prepareSession then starts on the dataset. The PassState carries the
 * session, the locked folder and the exit code between these steps. A lock left in the folder
 * makes the next writable open ask a question, which is why several tests remove it between
 * attempts. Answers to boxes are registered before the call that shows them.
 */
#include "app/ui/ShellLoopHost.h"

#include "ShellFixture.h"
#include "ShownInWindow.h"
#include "app/ProjectLock.h"
#include "common/ui/ElidedLabel.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/ui/DataSetOpener.h"
#include "project_format/RecentProjects.h"
#include "support/Controls.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QFile>
#include <QStackedWidget>

#include <sys/stat.h>

namespace Quarvex::Testing {
namespace {

using Vindra::PassState;

// Finds the text anywhere within an entry, whatever its level or category; LogCapture::contains is
// used instead where those two matter.
bool logHas(const LogCapture &log, const std::string &text)
{
    for (const auto &entry : log.entries())
        if (entry.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The fixture is built anew for each test with its own temporary folder, so a project file
// replaced or removed here does not reach the next test.
class ShellLoopHostTest : public ShellTest
{
protected:
    /// Rewrites the project file with another format version.
    void setVersion(int version)
    {
        // Reads the whole file, changes one parameter and writes it all back, so the rest of the
        // project stays valid and the version alone decides the outcome. It needs a project.xml
        // that can still be read.
        Properties root = ProjectHelpers::readRootProperties(m_folder);
        root.setParam("version", version);
        ASSERT_TRUE(PropertiesIO::saveToXML(root, (m_folder + "/project.xml").toStdString()));
    }

    // Needs at least one box to have been shown, as back() on an empty list is undefined. Where a
    // box might not have come up, assert that seen() is not empty first.
    const ModalResponder::Seen &lastBox() const
    {
        return ModalResponder::instance()->seen().back();
    }
};

TEST_F(ShellLoopHostTest, AFoundLockAsksAndEachAnswerDoesWhatItSays)
{
    auto *responder = ModalResponder::instance();
    // Made before any open, so that the first attempt already finds the folder locked. The later
    // blocks build on it: neither Cancel nor read-only removes the lock, so each following attempt
    // is asked again.
    ASSERT_EQ(Vindra::createProjectLock(m_folder), Vindra::LockResult::Created);

    {
        SCOPED_TRACE("Cancel leaves the lock and opens nothing");
        PassState pass;
        // Registered ahead because the box is modal: openLocalProject does not return until it is
        // answered, so nothing after that call could press the button.
        responder->pressButton(QStringLiteral("already opened"), QStringLiteral("Cancel"));
        EXPECT_EQ(openLocalProject(m_folder, false, pass), nullptr);
        EXPECT_TRUE(Vindra::projectLockExists(m_folder));
        EXPECT_FALSE(pass.lockedFolder);
        // The lists are compared in order, so moving a button fails this as much as renaming one.
        EXPECT_EQ(lastBox().buttons,
                  (QStringList{QStringLiteral("Cancel"), QStringLiteral("Open in read-only mode"),
                               QStringLiteral("Force loading")}));
    }
    {
        SCOPED_TRACE("read-only opens without taking the lock");
        PassState pass;
        responder->pressButton(QStringLiteral("already opened"),
                               QStringLiteral("Open in read-only mode"));
        auto application = openLocalProject(m_folder, false, pass);
        ASSERT_NE(application, nullptr);
        EXPECT_TRUE(application->project()->isReadOnly());
        // The lock file is still there, but it belongs to the earlier holder; an empty
        // lockedFolder says that this pass has none of its own.
        EXPECT_FALSE(pass.lockedFolder);
    }
    {
        SCOPED_TRACE("Force loading takes the lock anew");
        PassState pass;
        responder->pressButton(QStringLiteral("already opened"), QStringLiteral("Force loading"));
        auto application = openLocalProject(m_folder, false, pass);
        ASSERT_NE(application, nullptr);
        EXPECT_FALSE(application->project()->isReadOnly());
        // An empty optional is unequal to any folder, so this checks both that a lock was taken
        // and which folder it is for.
        EXPECT_EQ(pass.lockedFolder, m_folder);
    }
}

TEST_F(ShellLoopHostTest, ProjectVersionsDecideWhatOpens)
{
    auto *responder = ModalResponder::instance();
    struct Case
    {
        const char *name;
        // The rows use 22 as older and 24 as newer, which leaves 23 as the current format. When
        // the format moves on, both numbers must move with it: at 24, the first row would no
        // longer be newer.
        int version;  // 0: no project file at all
        bool readOnly;
        const char *title;
        const char *textHas;
    };
    const Case cases[] = {
        {"newer format", 24, false, "Project Version", "<b>newer</b>"},
        {"older format read-only", 22, true, "Project Version", "cannot be opened read-only"},
        {"older format, upgrade refused", 22, false, "Project version", "Upgrade the project?"},
        {"no project", 0, false, "Invalid Project", "does not appear to contain"},
    };
    // The row without a project file has to stay last: it deletes project.xml, which setVersion
    // must read for the other rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.version == 0)
            QFile::remove(m_folder + "/project.xml");
        else
            setVersion(c.version);
        // The comparison is case-sensitive and one letter decides: "Project version" is the
        // upgrade question and gets No, while "Project Version" is a notice that is just accepted,
        // like "Invalid Project".
        if (QString::fromLatin1(c.title) == QStringLiteral("Project version"))
            responder->pressButton(QString::fromLatin1(c.textHas), QStringLiteral("&No"));
        else
            responder->accept(QString::fromLatin1(c.textHas));
        PassState pass;
        EXPECT_EQ(openLocalProject(m_folder, c.readOnly, pass), nullptr);
        EXPECT_EQ(lastBox().title, QString::fromLatin1(c.title));
        if (c.version == 0) {
            EXPECT_TRUE(lastBox().text.contains(m_folder));
        }
        // The lock taken for the attempt goes when the pass ends.
        EXPECT_EQ(pass.lockedFolder.has_value(), !c.readOnly);
        // Otherwise the next writable row would meet the question about an already opened project
        // before the box it expects.
        Vindra::removeProjectLock(m_folder);
    }
}

TEST_F(ShellLoopHostTest, AProjectFileThatIsANamedPipeIsRefusedWithoutWaiting)
{
    // Opening a pipe for reading waits for a writer: the project opens nothing and says so.
    QFile::remove(m_folder + "/project.xml");
    // mkfifo fails if the name exists, hence the removal above. Mode 0600 lets the owner read and
    // write, so the refusal comes from the kind of file and not from its permissions.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_folder + "/project.xml").constData(), 0600), 0);
    auto *responder = ModalResponder::instance();
    responder->accept();
    PassState pass;
    // With no writer on the pipe, a blocking open would not return, so a regression shows up here
    // as a hanging test rather than a failed check.
    EXPECT_EQ(openLocalProject(m_folder, false, pass), nullptr);
    ASSERT_FALSE(responder->seen().empty());
    EXPECT_TRUE(lastBox().text.contains(m_folder)) << lastBox().text.toStdString();
    Vindra::removeProjectLock(m_folder);
}

// The command line's project file is read while the rest of start-up runs; what opens is the
// file as it is on disk when the project is opened.
TEST_F(ShellLoopHostTest, AProjectFileReadAheadOpensAsTheFileIsWhenTheProjectOpens)
{
    // Returns nothing because ASSERT_TRUE needs a void function. A failed save is recorded as a
    // fatal failure but leaves only this lambda, not the test that called it.
    const auto rename = [this](const std::string &name) {
        Properties root = ProjectHelpers::readRootProperties(m_folder);
        root.subProperties("project")->setParam("name", name);
        ASSERT_TRUE(PropertiesIO::saveToXML(root, (m_folder + "/project.xml").toStdString()));
    };
    rename("Read ahead");
    struct Case
    {
        const char *name;
        std::string savedMeanwhile;  // empty: the file stays as read
        QString expectedName;
    };
    const Case cases[]
        = {{"unchanged", "", QStringLiteral("Read ahead")},
           {"saved meanwhile", "Saved meanwhile", QStringLiteral("Saved meanwhile")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the starting name back, so that every row is read ahead with "Read ahead" in the
        // file, whatever the order of the rows.
        if (c.savedMeanwhile.empty())
            rename("Read ahead");
        Vindra::Args::Command command
            = Vindra::Args::OpenProjectCommand{m_folder.toStdString(), {}, {}, false};
        auto prefetch = prefetchProjectFileOf(command);
        ASSERT_NE(prefetch, nullptr);
        // The read must be over before the file changes. Otherwise it could pick up the new name
        // itself, and the second row would pass without showing that an outdated read is dropped:
        // "Read ahead" was read, "Saved meanwhile" must open.
        prefetch->wait();
        if (!c.savedMeanwhile.empty())
            rename(c.savedMeanwhile);
        ShellLoopHost host(makeProjectWizard());
        // The host takes over the prefetch and must have it before dispatch, which is where the
        // project is opened.
        host.setProjectFilePrefetch(std::move(prefetch));
        PassState pass;
        host.dispatch(command, pass);
        ASSERT_NE(pass.session, nullptr);
        auto &application = static_cast<QuarvexVindra &>(*pass.session);
        EXPECT_EQ(application.project()->settings().name, c.expectedName);
        EXPECT_EQ(application.project()->descriptors().size(), 3u);
        pass.session.reset();
        Vindra::removeProjectLock(m_folder);
    }

    // Nothing is read ahead for a server, a missing path, a name the locale decodes (known only
    // once the application object is made) or another command.
    const Vindra::Args::Command others[] = {
        Vindra::Args::OpenProjectCommand{
            std::string("https://server.example/projects/1"), {}, {}, false},
        Vindra::Args::OpenProjectCommand{m_folder.toStdString() + "-\xc3\xa4", {}, {}, false},
        Vindra::Args::OpenProjectCommand{},
        Vindra::Args::NoCommand{},
    };
    // A null result means that nothing was started, so code that calls wait() on it has to check
    // first.
    for (const auto &command : others)
        EXPECT_EQ(prefetchProjectFileOf(command), nullptr);
}

TEST_F(ShellLoopHostTest, OpenProjectCommandOpensTheDatasetAndReportsOneThatFails)
{
    ShellLoopHost host(makeProjectWizard());
    {
        Vindra::Args::Command command = Vindra::Args::OpenProjectCommand{
            m_folder.toStdString(), std::string("no-such-id"), 1, false};
        PassState pass;
        host.dispatch(command, pass);
        ASSERT_NE(pass.session, nullptr);
        EXPECT_EQ(pass.lockedFolder, m_folder);
        // Capturing starts after dispatch, so the message must come from prepareSession: the
        // dataset id is looked up there, and an unknown one does not stop dispatch from making a
        // session.
        LogCapture log;
        host.prepareSession(pass);
        EXPECT_TRUE(logHas(log, "does not exist in this project"));
        EXPECT_EQ(pass.session->returnToWizard(), false);
        Vindra::removeProjectLock(m_folder);
    }
    // Opened read-only just to learn the id and image path of a dataset. Both are copied into
    // strings because the descriptor belongs to the project, which is gone after probe.reset().
    auto probe = open(true);
    const DataDescriptor &first = *probe->project()->descriptors().front();
    const QString id = first.identifier();
    const QString image = QString::fromStdString(first.absoluteDataSourcePath().path());
    probe.reset();
    {
        // The window is up before the files are read; the page asked for wins over the
        // annotation page that opening the dataset shows.
        Vindra::Args::Command command
            = Vindra::Args::OpenProjectCommand{m_folder.toStdString(), id.toStdString(), 0, false};
        PassState pass;
        host.dispatch(command, pass);
        ASSERT_NE(pass.session, nullptr);
        host.prepareSession(pass);
        auto &application = static_cast<QuarvexVindra &>(*pass.session);
        // prepareSession only queues the dataset: its id is pending and no dataset is current
        // until waitForOpening runs the event loop.
        EXPECT_EQ(application.project()->currentDataSet(), nullptr);
        EXPECT_EQ(control<AnnotationView>(application.mainView(), "Annotation")
                      ->dataSetOpener()
                      ->pending(),
                  id);
        waitForOpening(*application.mainView());
        ASSERT_NE(application.project()->currentDataSet(), nullptr);
        EXPECT_EQ(application.project()->currentDataSet()->descriptor().identifier(), id);
        // The command asked for page 0, which is the database page. Without a page in the command,
        // the annotation page would be showing now.
        EXPECT_EQ(shownPage(*application.mainView()), MainView::DatabasePage);
        pass.session.reset();
        Vindra::removeProjectLock(m_folder);
    }

    // A dataset whose image is gone shows why it could not be loaded.
    ASSERT_TRUE(QFile::remove(image)) << image.toStdString();
    Vindra::Args::Command command
        = Vindra::Args::OpenProjectCommand{m_folder.toStdString(), id.toStdString(), {}, false};
    PassState pass;
    host.dispatch(command, pass);
    ASSERT_NE(pass.session, nullptr);
    // Covers both prepareSession and the wait, since the failure may be logged in either. The wait
    // also ends for a dataset that fails, because pending() becomes empty when it is dropped.
    LogCapture log;
    host.prepareSession(pass);
    waitForOpening(*static_cast<QuarvexVindra &>(*pass.session).mainView());
    EXPECT_TRUE(logHas(log, "could not be loaded")) << "no reason shown";
    Vindra::removeProjectLock(m_folder);
}

TEST_F(ShellLoopHostTest, ADatasetNamedOnTheCommandLineOpensOnTheAnnotationPage)
{
    ShellLoopHost host(makeProjectWizard());
    QString id, name;
    {
        auto probe = open(true);
        // The second dataset, not the first: a window that ignored the id and opened the first one
        // would otherwise pass.
        const DataDescriptor &second = *probe->project()->descriptors().at(1);
        id = second.identifier();
        name = second.name();
    }
    Vindra::Args::Command command
        = Vindra::Args::OpenProjectCommand{m_folder.toStdString(), id.toStdString(), {}, false};
    PassState pass;
    host.dispatch(command, pass);
    ASSERT_NE(pass.session, nullptr);
    host.prepareSession(pass);
    auto &application = static_cast<QuarvexVindra &>(*pass.session);
    MainView &view = *application.mainView();
    Testing::processEventsUntil([&] { return application.project()->currentDataSet(); });
    ASSERT_NE(application.project()->currentDataSet(), nullptr);
    EXPECT_EQ(application.project()->currentDataSet()->descriptor().identifier(), id);
    // The window shows the dataset on its annotation page, named in the top bar.
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    // Checks the widget really on top of the stack, and below that the display widget lies inside
    // it, so a correct page number over the wrong content still fails.
    QWidget *shown = control<QStackedWidget>(view, "FrameStack")->currentWidget();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), QStringLiteral("Annotation"));
    EXPECT_TRUE(shown->isAncestorOf(control<GUI::QtDisplayWidget>(
        *control<AnnotationView>(view, "Annotation"), "DisplayWidget")));
    EXPECT_EQ(control<QLabel>(view, "ImageName")->text(), name);
    EXPECT_EQ(view.window()->windowTitle(), QStringLiteral("Quarvex Vindra - ") + name);
    pass.session.reset();
    Vindra::removeProjectLock(m_folder);
}

TEST_F(ShellLoopHostTest, OpenProjectCommandWithoutPathTakesTheRecentProjectOrEndsWithOne)
{
    // The recent list is shared state outside the project folder, so entries from earlier openings
    // must go before the empty case can be tested.
    ProjectHelpers::clearRecent();
    ShellLoopHost host(makeProjectWizard());
    Vindra::Args::Command command = Vindra::Args::OpenProjectCommand{};
    PassState pass;
    LogCapture log;
    host.dispatch(command, pass);
    EXPECT_EQ(pass.exitCode, 1);
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.QuarvexVindra",
                             "No project path specified or no recent projects available."));

    // With a recent project it opens that one, and opening puts it first in the list.
    ProjectHelpers::pushToRecentFront(QStringLiteral("Other"), QStringLiteral("/nowhere"));
    ProjectHelpers::pushToRecentFront(QStringLiteral("Sample project"), m_folder);
    Vindra::Args::Command again = Vindra::Args::OpenProjectCommand{};
    // A fresh pass, as the first one already holds exit code 1.
    PassState reopened;
    host.dispatch(again, reopened);
    ASSERT_NE(reopened.session, nullptr);
    // Pushes the sample project off the front again. Finding it first afterwards then proves that
    // prepareSession moved it there, and not that the earlier push was still in place.
    ProjectHelpers::pushToRecentFront(QStringLiteral("Other"), QStringLiteral("/nowhere"));
    host.prepareSession(reopened);
    ASSERT_FALSE(ProjectHelpers::recentProjects().empty());
    EXPECT_EQ(ProjectHelpers::recentProjects().front().second, m_folder);
    reopened.session.reset();
    Vindra::removeProjectLock(m_folder);
}

}  // namespace
}  // namespace Quarvex::Testing
