// Opening a project of an annotation server the way a user does: from the wizard's server page
// and from a share link, logging in through the real login window, against a fake server.
#include "ShownInWindow.h"
#include "app/ProjectLoop.h"
#include "app/UrlHandler.h"
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "app/ui/ShellLoopHost.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ui/DataSetSaving.h"
#include "settings/ui/ProjectWizard.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/SampleServerProject.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace Quarvex::Testing {
namespace {

constexpr int kOpeningWaitMs = 10000;

QPushButton *button(QWidget *window, const QString &text)
{
    for (QPushButton *candidate : window->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

void logIn(QWidget *window)
{
    window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText("demo");
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText("demo");
    window->findChild<QPushButton *>(QStringLiteral("loginButton"))->click();
}

/// The names the database page's gallery shows, in its order.
QStringList galleryNames(MainView &view)
{
    QStringList names;
    for (const auto *gallery : control<DatabaseView::Gallery>(view, "Gallery")->galleries())
        for (const DataDescriptor *record : gallery->elements())
            names << record->name();
    return names;
}

/// Whether the gallery's tile of `row` shows `expected` as it is drawn there: the tile is grabbed
/// from the screen, the thumbnail found by its black frame of background (the sample thumbnails
/// have black corners) and compared pixel for pixel with `expected` scaled to that size.
::testing::AssertionResult tileShows(QListView &gallery, int row, const QImage &expected)
{
    const QRect tile = gallery.visualRect(gallery.model()->index(row, 0));
    const QImage grabbed
        = gallery.viewport()->grab(tile).toImage().convertToFormat(QImage::Format_RGB32);
    QRect black;
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x)
            if ((grabbed.pixel(x, y) & 0xffffff) == 0)
                black |= QRect(x, y, 1, 1);
    if (black.width() < 20 || black.height() < 20)
        return ::testing::AssertionFailure() << "no thumbnail in tile " << row;
    const QImage scaled = expected.scaled(black.size(), Qt::KeepAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    int different = 0;
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) {
            const QColor want(scaled.pixel(x, y));
            const QColor got(grabbed.pixel(black.left() + x, black.top() + y));
            if (std::abs(want.red() - got.red()) > 8 || std::abs(want.green() - got.green()) > 8)
                ++different;
        }
    // The frame drawn around the thumbnail covers its outermost pixels.
    const int edge = 2 * (scaled.width() + scaled.height());
    if (different > edge)
        return ::testing::AssertionFailure()
               << different << " pixels of tile " << row << " differ from the server's thumbnail";
    return ::testing::AssertionSuccess();
}

/// The wizard as a test answers it: the prepared choices in order, then a cancel.
class ScriptedChooser final : public ProjectChooser
{
public:
    explicit ScriptedChooser(std::vector<ProjectWizard::Info> choices = {})
        : m_choices(std::move(choices))
    {
    }
    ProjectWizard::Info getProjectInfo() override
    {
        ++asked;
        if (m_choices.empty())
            return {};
        ProjectWizard::Info choice = std::move(m_choices.front());
        m_choices.erase(m_choices.begin());
        return choice;
    }
    int asked = 0;

private:
    std::vector<ProjectWizard::Info> m_choices;
};

/// The address of a port on this computer where nothing listens.
std::string deadAddress(const std::string &path)
{
    LoopbackHttpServer gone;
    return gone.url(path);
}

class ServerProjectOpeningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuarvexVindra::registerGlobals();
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        m_project = addSampleServerProject(m_server, 3);
        m_server.requireLogin(true);
    }
    void TearDown() override
    {
        m_pass.session.reset();
        Network::deinitManager();
    }

    QuarvexVindra &application() { return static_cast<QuarvexVindra &>(*m_pass.session); }

    /// The project's share link given on the command line, the login answered in its dialog.
    void dispatchShareLink(ShellLoopHost &host)
    {
        const auto command = UrlHandler::parseShareLink(
            UrlHandler::generateShareLink(m_server.projectUrl(m_project), std::nullopt).string());
        ASSERT_TRUE(command);
        ModalResponder::instance()->run("Log In", logIn);
        Vindra::Args::Command dispatched = *command;
        host.dispatch(dispatched, m_pass);
    }

    FakeAnnotationServer m_server;
    int m_project = 0;
    Vindra::PassState m_pass;
};

TEST_F(ServerProjectOpeningTest, WizardServerPageOpensTheProjectAndFollowsItsEvents)
{
    ModalResponder &responder = *ModalResponder::instance();
    responder.run("not for diagnostic use", [](QWidget *wizard) {
        wizard->findChild<QToolButton *>(QStringLiteral("RemoteProject"))->click();
    });
    const QString server = QString::fromStdString(m_server.baseUrl());
    responder.run({}, [server](QWidget *dialog) {
        auto *address = dialog->findChild<QComboBox *>(QStringLiteral("serverUrl"));
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->currentText(), "https://");  // nothing remembered yet
        address->setEditText(QStringLiteral("  ") + server + QStringLiteral(" "));
        button(dialog, "Ok")->click();
    });
    responder.run("Log In", logIn);
    QStringList listed;
    responder.run("Remote Project", [&listed](QWidget *dialog) {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("projectList"));
        for (int i = 0; i < list->count(); ++i)
            listed << list->item(i)->text();
        // The only project is chosen from the start.
        EXPECT_TRUE(button(dialog, "Ok")->isEnabled());
        button(dialog, "Ok")->click();
    });

    ShellLoopHost host(makeProjectWizard());
    ASSERT_EQ(host.runWizard(m_pass), Vindra::WizardOutcome::Opened);
    EXPECT_EQ(responder.pendingAnswers(), 0u);
    EXPECT_EQ(listed, QStringList{"Chest CT Review"});
    EXPECT_EQ(QSettings("Quarvex", "Quarvex Vindra").value("latestServerUrls").toStringList(),
              QStringList{server});

    MainView &view = *application().mainView();
    Project &project = *application().project();
    EXPECT_EQ(project.settings().path.toStdString(), m_server.projectUrl(m_project));
    EXPECT_EQ(galleryNames(view), (QStringList{"Chest CT 1", "Chest CT 2", "Chest CT 3"}));
    // Each tile shows the thumbnail the server holds for its dataset ("Chest CT n" has the
    // sample thumbnail n - 1), whichever section it is in.
    view.window()->resize(1400, 900);
    view.window()->show();
    int tiles = 0;
    for (auto *gallery : control<DatabaseView::Gallery>(view, "Gallery")->galleries())
        for (int row = 0; row < int(gallery->elements().size()); ++row) {
            const int seed = gallery->elements()[std::size_t(row)]->name().back().digitValue() - 1;
            const auto thumbnail = [](int n) {
                return QImage::fromData(QByteArray::fromStdString(sampleThumbnailPng(n)), "PNG");
            };
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return bool(tileShows(*gallery, row, thumbnail(seed))); }, kWaitMs))
                << tileShows(*gallery, row, thumbnail(seed)).message();
            // The tiles differ as the server's thumbnails do.
            EXPECT_FALSE(tileShows(*gallery, row, thumbnail((seed + 1) % 3)));
            ++tiles;
        }
    EXPECT_EQ(tiles, 3);
    // The instructions come from the server as well.
    auto *instructions = view.findChild<QTextEdit *>(QStringLiteral("InstructionsPanel"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return instructions->toPlainText().contains("Annotation instructions"); },
        kOpeningWaitMs));

    // Another user renames one dataset, deletes one and adds one: the gallery follows.
    const int first = project.descriptors()[0]->identifier().toInt();
    const int second = project.descriptors()[1]->identifier().toInt();
    m_server.renameDataset(m_project, first, "Chest CT 1 (redone)");
    m_server.deleteDataset(m_project, second);
    m_server.addDataset(m_project, {{"name", "Chest CT 4"}});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return galleryNames(view)
                   == QStringList{"Chest CT 1 (redone)", "Chest CT 3", "Chest CT 4"};
        },
        kOpeningWaitMs))
        << galleryNames(view).join(", ").toStdString();
    EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("LabelNbData"))->text().startsWith("3"));

    // A malformed new dataset adds nothing, warns, and the stream goes on.
    responder.accept(QStringLiteral("no longer synchronized"));
    m_server.pushEvent(m_project, {{"type", "2"}, {"data", {{"id", 900}, {"name", 5}}}});
    m_server.renameDataset(m_project, first, "Chest CT 1 (final)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return galleryNames(view).contains("Chest CT 1 (final)"); },
                                kOpeningWaitMs));
    EXPECT_EQ(project.findDescriptorFromID("900"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return responder.pendingAnswers() == 0; }, kOpeningWaitMs));
}

TEST_F(ServerProjectOpeningTest, ShareLinkOnTheCommandLineChecksLogsInAndOpens)
{
    ShellLoopHost host(makeProjectWizard());
    dispatchShareLink(host);
    ASSERT_TRUE(m_pass.session);
    EXPECT_EQ(application().project()->descriptors().size(), 3u);
    EXPECT_EQ(application().project()->type(), Project::Type::Remote);
}

// Another user's client takes a dataset's lock on the server: the gallery of this client draws
// the lock badge on that dataset's tile, and takes it away when the lock is released.
TEST_F(ServerProjectOpeningTest, AnotherUsersLockShowsItsBadgeOnTheTileUntilReleased)
{
    ShellLoopHost host(makeProjectWizard());
    dispatchShareLink(host);
    ASSERT_TRUE(m_pass.session);
    MainView &view = *application().mainView();
    view.window()->resize(1400, 900);
    view.window()->show();
    QListView &gallery = *control<DatabaseView::Gallery>(view, "Gallery")->galleries().front();
    ASSERT_FALSE(gallery.model()->rowCount() == 0);
    DataDescriptor &record = const_cast<DataDescriptor &>(
        *control<DatabaseView::Gallery>(view, "Gallery")->galleries().front()->elements().front());
    const QImage thumbnail
        = QImage::fromData(QByteArray::fromStdString(sampleThumbnailPng(0)), "PNG");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(tileShows(gallery, 0, thumbnail)); }, kWaitMs));
    const auto tile = [&] {
        return gallery.viewport()
            ->grab(gallery.visualRect(gallery.model()->index(0, 0)))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage unlocked = tile();

    const int dataset = record.identifier().toInt();
    m_server.lockAsOtherClient(m_project, dataset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.lockedByOtherUser(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tile() != unlocked; }, kWaitMs))
        << "the tile draws the lock badge";
    // The badge sits in the tile's upper-right corner: the picture below it is unchanged.
    const QImage locked = tile();
    int changedBelow = 0, changedAbove = 0;
    for (int y = 0; y < locked.height(); ++y)
        for (int x = 0; x < locked.width(); ++x)
            if (locked.pixel(x, y) != unlocked.pixel(x, y))
                ++(y < locked.height() / 3 && x > locked.width() / 2 ? changedAbove : changedBelow);
    EXPECT_GT(changedAbove, 0);
    EXPECT_EQ(changedBelow, 0);

    m_server.releaseLock(m_project, dataset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record.lockedByOtherUser(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tile() == unlocked; }, kWaitMs))
        << "the badge is gone with the lock";
}

// A dataset that another client holds locked opens without the lock: the greyed-out tool page
// says why, and the upload button is disabled for the same reason. A dataset nobody else holds
// opens with its lock, editable and uploadable.
TEST_F(ServerProjectOpeningTest, ADatasetLockedByAnotherUserSaysWhyItCannotBeEdited)
{
    ShellLoopHost host(makeProjectWizard());
    dispatchShareLink(host);
    ASSERT_TRUE(m_pass.session);
    MainView &view = *application().mainView();
    Project &project = *application().project();
    view.window()->resize(1400, 900);
    view.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window()));
    const auto records = shownDatasets(view);
    ASSERT_GE(records.size(), 2u);
    DataDescriptor &locked = *records[0];
    m_server.lockAsOtherClient(m_project, locked.identifier().toInt());
    ASSERT_TRUE(QTest::qWaitFor([&] { return locked.lockedByOtherUser(); }, kOpeningWaitMs));

    const auto openedDataSet = [&](DataDescriptor &record) {
        control<DatabaseView>(view, "Database")->openDataSet(record);
        return QTest::qWaitFor(
            [&] {
                const DataSet *loaded = project.currentDataSet();
                return loaded && &loaded->descriptor() == &record;
            },
            kOpeningWaitMs);
    };
    auto *tools = dynamic_cast<StandardToolPanel *>(
        control<AnnotationView>(view, "Annotation")->toolPanel());
    ASSERT_NE(tools, nullptr);
    AnnotationPanel &panel = *tools->panel();
    QPushButton &upload = *control<QPushButton>(view, "SaveProject");

    ASSERT_TRUE(openedDataSet(locked));
    EXPECT_FALSE(project.currentDataSet()->hasLock());
    EXPECT_EQ(shownPage(view), MainView::AnnotationPage);
    EXPECT_TRUE(control<QGroupBox>(panel, "WarningBox")->isVisible());
    EXPECT_EQ(control<QLabel>(panel, "WarningLabel")->text(),
              QStringLiteral("Locked by another user"));
    EXPECT_TRUE(upload.isVisible());
    EXPECT_FALSE(upload.isEnabled()) << "nothing of this dataset can be uploaded";
    EXPECT_EQ(upload.toolTip(), QStringLiteral("Locked by another user"));

    view.switchToGallery();
    ASSERT_TRUE(openedDataSet(*records[1]));
    EXPECT_TRUE(project.currentDataSet()->hasLock());
    EXPECT_FALSE(control<QGroupBox>(panel, "WarningBox")->isVisible());
    EXPECT_TRUE(upload.isEnabled());
    EXPECT_EQ(upload.toolTip(), QStringLiteral("Save current annotations (Shortcut: CTRL + S)"));
}

// A server that can be used but lacks features of this client (state 5) says so. Of the three
// roads that check a server, only a server location chosen in the wizard (a recent server project)
// shows the server's message, in a warning box before the login; the command line and the server
// address dialog go on silently.
TEST_F(ServerProjectOpeningTest, AServerWarningIsShownBeforeTheLoginOnTheWizardsLocationRoadOnly)
{
    m_server.setInfo({"Vindra Server", "1.4.0", {"Meshes cannot be uploaded"}, "4.6.0", {}});
    const QString warning = QStringLiteral(
        "The server version is too new for this client. The following features will not be "
        "functional or broken:\n\n- Meshes cannot be uploaded\n\nPlease update your client. The "
        "current server version works best with client version 4.6.0.");
    const std::string project = m_server.projectUrl(m_project);
    const QString server = QString::fromStdString(m_server.baseUrl());
    const struct
    {
        const char *road;
        std::function<bool(Vindra::PassState &)> take;  // whether the road went through
        QStringList boxes;                              // the titles of the windows, in order
    } roads[] = {
        {"wizard, a server location",
         [&](Vindra::PassState &pass) {
             ProjectWizard::Info choice;
             choice.projectPath = QString::fromStdString(project);
             std::vector<ProjectWizard::Info> choices;
             choices.push_back(std::move(choice));
             ShellLoopHost host(std::make_unique<ScriptedChooser>(std::move(choices)));
             return host.runWizard(pass) == Vindra::WizardOutcome::Opened;
         },
         {"Warning", "Log In"}},
        {"command line",
         [&](Vindra::PassState &pass) {
             Vindra::Args::OpenProjectCommand open;
             open.projectPath = project;
             Vindra::Args::Command command = open;
             ShellLoopHost host(makeProjectWizard());
             host.dispatch(command, pass);
             return pass.session != nullptr;
         },
         {"Log In"}},
        {"server address dialog",
         [&](Vindra::PassState &) {
             ModalResponder::instance()->run({}, [&](QWidget *dialog) {
                 dialog->findChild<QComboBox *>(QStringLiteral("serverUrl"))->setEditText(server);
                 button(dialog, "Ok")->click();
             });
             return ProjectWizard::getVindraServerUrl(nullptr) == server.toStdString();
         },
         {""}},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        ModalResponder &responder = *ModalResponder::instance();
        responder.reset();
        bool warned = false;
        if (road.boxes.contains("Warning"))
            responder.run("Warning", [&](QWidget *window) {
                auto *box = qobject_cast<QMessageBox *>(window);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_EQ(box->buttons().size(), 1);
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                warned = true;
                box->button(QMessageBox::Ok)->click();
            });
        if (road.boxes.contains("Log In"))
            responder.run("Log In", logIn);
        Vindra::PassState pass;
        EXPECT_TRUE(road.take(pass));
        QStringList titles;
        for (const ModalResponder::Seen &seen : responder.seen())
            titles << seen.title;
        EXPECT_EQ(titles, road.boxes);
        EXPECT_EQ(warned, road.boxes.contains("Warning"));
        if (warned) {
            EXPECT_EQ(responder.seen().front().text, warning);
        }
        EXPECT_EQ(responder.pendingAnswers(), 0u);
    }
}

TEST_F(ServerProjectOpeningTest, UnusableServersAreNamedAndNothingOpens)
{
    // A server that is down, chosen in the wizard: the check names it and the application goes
    // on.
    ProjectWizard::Info downChoice;
    downChoice.projectPath = QStringLiteral("http://127.0.0.1:9/api/v1/projects/1");
    std::vector<ProjectWizard::Info> choices;
    choices.push_back(std::move(downChoice));
    ShellLoopHost wizardHost(std::make_unique<ScriptedChooser>(std::move(choices)));
    ModalResponder::instance()->accept(QStringLiteral("Remote Project"));
    EXPECT_EQ(wizardHost.runWizard(m_pass), Vindra::WizardOutcome::NothingOpened);
    EXPECT_FALSE(m_pass.session);
    EXPECT_EQ(ModalResponder::instance()->seen().back().title, "Remote Project");

    ShellLoopHost host(makeProjectWizard());

    // Refusals and malformed answers while opening are thrown with the server's reason.
    const struct
    {
        const char *path;
        HttpReply reply;
        const char *message;
    } cases[] = {
        {"/api/v1/projects/1/latest_event_timestamp", HttpReply::json("{}", 403),
         "You do not have access to this project."},
        {"/api/v1/projects/1", HttpReply::json("{}", 500), "Could not retrieve project data"},
        {"/api/v1/projects/1/datasets", HttpReply::text("<html>"), "Invalid server reply"},
    };
    for (const auto &c : cases) {
        FakeAnnotationServer server;
        addSampleServerProject(server, 1);
        server.reply("GET", c.path, c.reply);
        ModalResponder::instance()->run("Log In", logIn);
        Vindra::Args::OpenProjectCommand openCommand;
        openCommand.projectPath = server.projectUrl(1);
        Vindra::Args::Command open = openCommand;
        try {
            host.dispatch(open, m_pass);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(m_pass.session);
    }
}

// The server restarts between two saves and no longer knows the session: the token cannot be
// renewed, so the user logs in again in the login window, and the save that was under way goes
// through with the new token.
TEST_F(ServerProjectOpeningTest, AfterTheServerRestartsASaveAsksForALoginAndGoesThrough)
{
    auto server = std::make_unique<FakeAnnotationServer>();
    const int project = addSampleServerProject(*server, 1);
    server->requireLogin(true);
    ModalResponder::instance()->run("Log In", logIn);
    ShellLoopHost host(makeProjectWizard());
    Vindra::Args::OpenProjectCommand open;
    open.projectPath = server->projectUrl(project);
    Vindra::Args::Command command = open;
    host.dispatch(command, m_pass);
    ASSERT_TRUE(m_pass.session);
    Project &opened = *application().project();
    const int dataset = opened.descriptors().front()->identifier().toInt();
    const int layer = opened.pixelwiseLayers().front()->id().toInt();
    auto loaded = opened.loadDataSet(*opened.descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    auto paint = [&](int x) {
        DataSet::PixelwiseData &data = *dataSet.pixelwise(0);
        data.labelMap()->get(0)->mem()->as<uint8_t>()->at(x, 2, 1) = 1;
        data.refreshFlagsByHistogram(0);
        data.incrementDataTimestamp();
    };
    const auto uploadTokens = [&] {
        std::vector<std::string> tokens;
        for (const HttpRequest &request : server->requests())
            if (request.method == "POST" && request.path.find("/layers/") != std::string::npos)
                tokens.push_back(request.header("Authorization").value_or(""));
        return tokens;
    };

    paint(3);
    const auto first = dataSet.save(nullptr);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(server->labelMapVersionCount(project, dataset, layer), 1);
    const std::vector<std::string> before = uploadTokens();
    ASSERT_EQ(before.size(), 1u);

    server = FakeAnnotationServer::restarted(std::move(server));
    server->refuseTokens(400);  // the old session cannot be renewed either
    int logins = 0;
    ModalResponder::instance()->run("Log In", [&](QWidget *window) {
        ++logins;
        server->refuseTokens(0);
        logIn(window);
    });
    paint(4);
    const auto second = dataSet.save(nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(server->labelMapVersionCount(project, dataset, layer), 2);
    const std::vector<std::string> after = uploadTokens();
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.back(), before.front()) << "the save went out again with the new token";
    EXPECT_TRUE(server->isValidToken(after.back().substr(std::string("Bearer ").size())));
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
}

// The server restarts and forgets the session while the project's window follows its events.
// The event listener meets the refused token first; its renewal is refused as well, so the token
// is dropped, and the listener opens no window from its thread (the responder fails the test on
// any window it did not expect). The user's next request, a save from the window, asks for the
// login as at first and goes through with the new token, and the listener follows the server
// with it again.
TEST_F(ServerProjectOpeningTest, AfterAServerRestartTheListenerAsksNothingAndTheNextSaveLogsIn)
{
    auto server = std::make_unique<FakeAnnotationServer>();
    const int project = addSampleServerProject(*server, 1);
    server->requireLogin(true);
    ModalResponder::instance()->run("Log In", logIn);
    ShellLoopHost host(makeProjectWizard());
    Vindra::Args::OpenProjectCommand open;
    open.projectPath = server->projectUrl(project);
    Vindra::Args::Command command = open;
    host.dispatch(command, m_pass);
    ASSERT_TRUE(m_pass.session);
    Project &opened = *application().project();
    const int dataset = opened.descriptors().front()->identifier().toInt();
    const int layer = opened.pixelwiseLayers().front()->id().toInt();
    auto loaded = opened.loadDataSet(*opened.descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    const std::string events = "/api/v1/projects/" + std::to_string(project) + "/events";
    const auto polls = [&](const std::function<bool(const std::string &)> &authorized) {
        int count = 0;
        for (const HttpRequest &request : server->requests("GET", events))
            count += authorized(request.header("Authorization").value_or("")) ? 1 : 0;
        return count;
    };
    const auto withoutToken = [](const std::string &header) { return header.empty(); };
    const auto withValidToken = [&](const std::string &header) {
        const std::string bearer = "Bearer ";
        return header.rfind(bearer, 0) == 0 && server->isValidToken(header.substr(bearer.size()));
    };
    ASSERT_TRUE(Testing::eventuallyHolds([&] { return polls(withValidToken) > 0; }))
        << "the window follows the server's events";
    const std::size_t windowsBefore = ModalResponder::instance()->seen().size();

    server = FakeAnnotationServer::restarted(std::move(server));
    server->refuseTokens(400);  // the old session cannot be renewed either
    // The listener's poll is refused and so is its renewal: its next polls go without a token,
    // and nobody was asked meanwhile.
    ASSERT_TRUE(Testing::eventuallyHolds([&] { return polls(withoutToken) >= 2; }));
    EXPECT_EQ(ModalResponder::instance()->seen().size(), windowsBefore)
        << "a window was opened for the listener's refused poll";

    int logins = 0;
    ModalResponder::instance()->run("Log In", [&](QWidget *window) {
        ++logins;
        server->refuseTokens(0);
        logIn(window);
    });
    DataSet::PixelwiseData &data = *dataSet.pixelwise(0);
    data.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
    data.refreshFlagsByHistogram(0);
    data.incrementDataTimestamp();
    const auto saved = UI::saveDataSetBehindProgress(dataSet, application().mainView());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(server->labelMapVersionCount(project, dataset, layer), 1);
    std::string uploadToken;
    for (const HttpRequest &request : server->requests())
        if (request.method == "POST" && request.path.find("/layers/") != std::string::npos)
            uploadToken = request.header("Authorization").value_or("");
    EXPECT_TRUE(withValidToken(uploadToken)) << "the save went out with the new token";
    EXPECT_TRUE(Testing::eventuallyHolds([&] { return polls(withValidToken) > 0; }))
        << "the listener follows the server with the new token";
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
}

TEST_F(ServerProjectOpeningTest, CommandLineRoadEndsInItsBoxesAndKeepsTheRequestAfterAFailedLogin)
{
    // What reaches the user through the project loop: the error box of a road that cannot open
    // (under test it is only logged), then the wizard (cancelled here, which ends the
    // application normally).
    FakeAnnotationServer foreign;
    foreign.setInfo({"Some Other Server", "1.4.0", {}, std::nullopt, {}});
    std::string missingFolder;
    {
        const TemporaryDirectory gone;
        missingFolder = gone.path();
    }
    const struct
    {
        const char *name;
        std::string path;
        QString box;
    } cases[] = {
        {"nothing listens", deadAddress("/api/v1/projects/1"),
         "Could not reach an Quarvex Vindra server at the specified address"},
        {"upper-case scheme, nothing listens", "HTTP" + deadAddress("/api/v1/projects/1").substr(4),
         "Could not reach an Quarvex Vindra server at the specified address"},
        {"another kind of server", foreign.projectUrl(1),
         "Could not reach an Quarvex Vindra server at the specified address"},
        {"missing folder", missingFolder,
         QString::fromStdString("The folder " + missingFolder + " does not exist")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Vindra::Args args;
        Vindra::Args::OpenProjectCommand open;
        open.projectPath = c.path;
        args.command = open;
        auto *chooser = new ScriptedChooser;
        ShellLoopHost host{std::unique_ptr<ProjectChooser>(chooser)};
        EXPECT_EQ(Vindra::runProjectLoop(args, host), 0);
        EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", c.box.toStdString()));
        EXPECT_EQ(chooser->asked, 1) << "the wizard follows the box";
    }

    // A share link with an upper-case scheme is a server address: checked, logged in, opened.
    ModalResponder::instance()->reset();
    ModalResponder::instance()->run("Log In", logIn);
    ShellLoopHost host(makeProjectWizard());
    Vindra::Args::OpenProjectCommand upper;
    upper.projectPath = "HTTP" + m_server.projectUrl(m_project).substr(4);
    Vindra::Args::Command command = upper;
    host.dispatch(command, m_pass);
    ASSERT_TRUE(m_pass.session);
    EXPECT_EQ(application().project()->descriptors().size(), 3u);
    m_pass = {};

    // A refused login opens nothing, but the dataset and page asked for stay for the project
    // the wizard opens next.
    ModalResponder::instance()->reject(QStringLiteral("Log In"));
    Vindra::Args::OpenProjectCommand withDataset;
    withDataset.projectPath = m_server.projectUrl(m_project);
    withDataset.datasetId = "17";
    withDataset.defaultTab = 3;
    command = withDataset;
    host.dispatch(command, m_pass);
    EXPECT_FALSE(m_pass.session);
    EXPECT_EQ(m_pass.datasetToOpen, QStringLiteral("17"));
    EXPECT_EQ(m_pass.defaultPage, 3);
}

}  // namespace
}  // namespace Quarvex::Testing
