#include "ShellFixture.h"
#include "app/LockRefresh.h"
#include "app/TokenRefresh.h"
#include "app/UrlHandler.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "project/ProjectDataSetLoading.h"
#include "project/ProjectFactory.h"
#include "support/EventLoop.h"
#include "support/SampleImages.h"
#include "support/SampleServerProject.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Quarvex::Testing {
namespace {

constexpr int kProject = 7;
constexpr int kWaitMs = 10000;

/// A signed-in account whose access token expires at a set time.
class TokenProvider final : public Network::AuthorizationProvider
{
public:
    explicit TokenProvider(int64_t expiresAt)
        : m_expiresAt(expiresAt)
    {
    }
    std::string authorization(const Filesystem::Url &) override { return {}; }
    bool refreshAuthorization(const Filesystem::Url &, int) override { return true; }
    bool acquireAuthorization(const Filesystem::Url &, const std::string &) override
    {
        return true;
    }
    std::optional<Network::AccessToken> accessToken(const Filesystem::Url &) override
    {
        Network::AccessToken token;
        token.expiresAt = m_expiresAt;
        return token;
    }

private:
    int64_t m_expiresAt;
};

/// The window's renewal of the loaded dataset's lock, found by its object name.
Vindra::LockRefresh &lockRefresh(const MainView &view)
{
    return *control<Vindra::LockRefresh>(view, QStringLiteral("LockRefresh"));
}

/// A server project window's listener of the server's events, found by its object name.
Network::RemoteEventListener *eventListener(const MainView &view)
{
    return control<Network::RemoteEventListener>(view, QStringLiteral("RemoteEventListener"));
}

/// A server project window's renewal of the access token, found by its object name.
Vindra::TokenRefresh *tokenRefresh(const MainView &view)
{
    return control<Vindra::TokenRefresh>(view, QStringLiteral("TokenRefresh"));
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Whether `valueMs` is `share` of what a lock of `lifetime` has left now, when the client took
/// the lock at some moment after `since`: no more than that share of the whole lifetime, and
/// short of it by no more than that share of the time that has passed since then, however slow
/// the machine was meanwhile.
::testing::AssertionResult shareOfLockLeft(int64_t valueMs, double share,
                                           std::chrono::seconds lifetime,
                                           std::chrono::system_clock::time_point since)
{
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now() - since)
                            .count();
    const auto lifetimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count();
    const double most = share * double(lifetimeMs);
    // `passed` is cut to whole milliseconds (up to one more may have passed), and the interval
    // is rounded to whole milliseconds too.
    const double least = share * double(lifetimeMs - passed - 1) - 1;
    if (double(valueMs) >= least && double(valueMs) <= most)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << valueMs << " ms is not " << share * 100 << " % of what a lock of " << lifetime.count()
           << " s taken " << passed << " ms ago has left (between " << least << " and " << most
           << ")";
}

/// The sample project opened as project 7 of a fake annotation server on 127.0.0.1, with its
/// window. The test thread sends requests as the application's GUI thread does.
class ServerProjectWindowTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
    }
    void TearDown() override
    {
        m_view.reset();
        m_project.reset();
        Network::deinitManager();
    }

    void openWindow(std::shared_ptr<Network::AuthorizationProvider> provider = nullptr)
    {
        const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        m_project
            = ProjectFactory::openServerProject(address(), db.project, false, std::move(provider));
        m_view = std::make_unique<MainView>(
            *m_project, [this] { ++m_closed; }, [] { return true; });
    }
    QString address() const { return QString::fromStdString(m_server.projectUrl(kProject)); }
    /// A sample project made on the server with `datasets` datasets, open in its window (no
    /// window when it could not be opened); its id on the server.
    int openSampleServerWindow(int datasets)
    {
        const int projectId = addSampleServerProject(m_server, datasets);
        m_project
            = Project::loadRemoteProject(m_server.projectUrl(projectId),
                                         std::make_shared<Network::StaticAuthorizationProvider>());
        if (m_project)
            m_view = std::make_unique<MainView>(
                *m_project, [this] { ++m_closed; }, [] { return true; });
        return projectId;
    }

    /// Loads the first dataset and takes its server lock, as loading from the server does.
    void loadLockedDataSet()
    {
        auto dataSet
            = DataSet::load(*m_project->descriptors().front(), makeCt(1, 8, 6, 4), {}, true);
        ASSERT_NE(dataSet, nullptr);
        dataSet->tryToLock();
        m_project->setCurrentDataSet(std::move(dataSet));
    }
    std::vector<HttpRequest> lockRequests(const char *method) const
    {
        std::vector<HttpRequest> found;
        for (const HttpRequest &request : m_server.requests())
            if (request.method == method && request.path.find("/lock/") != std::string::npos)
                found.push_back(request);
        return found;
    }

    /// One renewal, as the timer runs it, and its answer taken.
    static void renewAndWait(Vindra::LockRefresh &refresh)
    {
        refresh.renew();
        processEventsUntil([&refresh] { return !refresh.renewing(); });
    }
    /// Answers the first lock request at once with a lock of 100 s and holds each later one
    /// until the gate opens, then grants 10 s. The gate opens when the test ends at the latest.
    struct HeldRenewals
    {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        int answered = 0;
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            released.notify_all();
        }
    };
    std::shared_ptr<HeldRenewals> holdRenewals()
    {
        auto held = std::make_shared<HeldRenewals>();
        m_server.on("PUT", "/api/v1/projects/7/datasets/[^/]+/lock/[^/]+",
                    [held](const HttpRequest &) {
                        std::unique_lock<std::mutex> lock(held->mutex);
                        if (held->answered++ > 0)
                            held->released.wait(lock, [&held] { return held->open; });
                        return HttpReply::json(held->answered == 1 ? R"({"expires_in": 100})"
                                                                   : R"({"expires_in": 10})");
                    });
        m_server.reply("DELETE", "/api/v1/projects/7/datasets/[^/]+/lock/[^/]+",
                       HttpReply::json("{}"));
        return held;
    }

    FakeAnnotationServer m_server;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<MainView> m_view;
    int m_closed = 0;
};

TEST_F(ServerProjectWindowTest, ServerEventsAreAppliedOnTheGuiThreadAndWarnWhenOutOfStep)
{
    openWindow();
    ASSERT_NE(eventListener(*m_view), nullptr);
    EXPECT_TRUE(eventListener(*m_view)->isRunning());

    std::vector<bool> onGuiThread;
    m_project->signalServerMessage.connect(m_view.get(), [&](const std::string &) {
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
    });
    ModalResponder::instance()->accept(QStringLiteral("Please close the current project"));
    ModalResponder::instance()->accept(QStringLiteral("Please close the current project"));
    m_server.pushEvent(kProject, {{"type", "1"}, {"data", {{"added_layers", {1}}}}});
    m_server.pushEvent(kProject, {{"type", "5"}, {"data", 12345}});
    m_server.pushEvent(kProject, {{"type", "10"}, {"data", nullptr}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_project->latestEventTimestamp() == 3; }, kWaitMs));
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));

    // Each warning is a window-modal box on the window; the responder answers it like a user.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return ModalResponder::instance()->pendingAnswers() == 0; }, kWaitMs));
    QStringList warnings;
    for (const auto &seen : ModalResponder::instance()->seen()) {
        EXPECT_EQ(seen.title, QStringLiteral("Unhandled event"));
        EXPECT_EQ(seen.buttons.size(), 1);
        warnings << seen.text;
    }
    warnings.sort();
    const QString tail = QStringLiteral("\nPlease close the current project, and open it again to "
                                        "ensure that the data shown is synchronized.");
    EXPECT_EQ(warnings,
              (QStringList{QStringLiteral("The project configuration has been changed on the "
                                          "server.")
                               + tail,
                           QStringLiteral("The project has been deleted on the server.") + tail}));
    EXPECT_EQ(m_closed, 0) << "the project stays open";
}

TEST_F(ServerProjectWindowTest, LockIsRenewedAheadOfItsExpiryWhileTheDatasetIsLoaded)
{
    // The first answer grants 100 s, a refused renewal keeps that lock, the next grants 10 s.
    m_server.replySequence("PUT", "/api/v1/projects/7/datasets/[^/]+/lock/[^/]+",
                           {HttpReply::json(R"({"expires_in": 100})"),
                            HttpReply::json(R"({"detail": "locked"})", 409),
                            HttpReply::json(R"({"expires_in": 10})")});
    m_server.reply("DELETE", "/api/v1/projects/7/datasets/[^/]+/lock/[^/]+", HttpReply::json("{}"));
    openWindow();
    Vindra::LockRefresh &refresh = lockRefresh(*m_view);
    EXPECT_FALSE(refresh.active());

    // Each interval is 80 % of what the lock then held has left, which shrinks with the time
    // that passes: the bounds follow the time that really passed since each lock was asked for.
    using std::chrono::seconds;
    const auto firstAsked = std::chrono::system_clock::now();
    loadLockedDataSet();
    ASSERT_TRUE(m_project->currentDataSet()->hasLock());
    const std::string token = m_project->currentDataSet()->lockToken()->token;
    EXPECT_EQ(token.size(), 14u);
    EXPECT_TRUE(refresh.active());
    EXPECT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(100), firstAsked));

    {
        LogCapture log;
        renewAndWait(refresh);
        EXPECT_TRUE(
            log.contains(Log::Warning, "DataSet",
                         "Failed to refresh lock on dataset "
                             + m_project->currentDataSet()->descriptor().identifier().toStdString()
                             + ", retaining previous token"));
    }
    EXPECT_TRUE(m_project->currentDataSet()->hasLock());
    EXPECT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(100), firstAsked))
        << "from the lock still held";
    const auto renewalAsked = std::chrono::system_clock::now();
    renewAndWait(refresh);
    EXPECT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(10), renewalAsked));
    const auto puts = lockRequests("PUT");
    ASSERT_EQ(puts.size(), 3u);
    for (const HttpRequest &put : puts)
        EXPECT_EQ(put.path,
                  "/api/v1/projects/7/datasets/"
                      + m_project->currentDataSet()->descriptor().identifier().toStdString()
                      + "/lock/" + token);

    m_project->unloadCurrentDataSet();
    EXPECT_FALSE(refresh.active());
    // The release goes out from the lock-release worker.
    Network::LockReleases::process().waitForAll();
    ASSERT_EQ(lockRequests("DELETE").size(), 1u) << "the lock is released with the dataset";
    EXPECT_EQ(lockRequests("DELETE")[0].path, puts[0].path);
    refresh.renew();
    EXPECT_FALSE(refresh.renewing());
    EXPECT_EQ(lockRequests("PUT").size(), 3u) << "nothing loaded: nothing renewed";
}

// The renewal waits for the server on a worker: the window goes on handling events meanwhile,
// and the lock and the next interval follow the answer once it comes.
TEST_F(ServerProjectWindowTest, LockRenewalAnsweredLateLeavesTheWindowResponsive)
{
    const auto held = holdRenewals();
    const auto letGo = qScopeGuard([held] { held->release(); });
    openWindow();
    using std::chrono::seconds;
    const auto firstAsked = std::chrono::system_clock::now();
    loadLockedDataSet();
    Vindra::LockRefresh &refresh = lockRefresh(*m_view);
    const auto firstExpiry = m_project->currentDataSet()->lockToken()->expiresAt;
    ASSERT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(100), firstAsked));

    refresh.renew();
    bool handled = false;
    QTimer::singleShot(0, m_view.get(), [&handled] { handled = true; });
    processEventsUntil([&] { return handled && lockRequests("PUT").size() == 2; });
    EXPECT_TRUE(refresh.renewing()) << "the server still holds the renewal";
    refresh.renew();  // the timer fires again meanwhile
    EXPECT_EQ(m_project->currentDataSet()->lockToken()->expiresAt, firstExpiry);
    EXPECT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(100), firstAsked));

    // The renewed lock is taken once the server answers, after the gate opens.
    const auto released = std::chrono::system_clock::now();
    held->release();
    processEventsUntil([&refresh] { return !refresh.renewing(); });
    EXPECT_EQ(lockRequests("PUT").size(), 2u) << "a timeout during a renewal adds none";
    const auto left
        = m_project->currentDataSet()->lockToken()->expiresAt - std::chrono::system_clock::now();
    EXPECT_TRUE(shareOfLockLeft(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(),
                                1.0, seconds(10), released));
    EXPECT_TRUE(shareOfLockLeft(refresh.interval(), 0.8, seconds(10), released));
    EXPECT_TRUE(refresh.active());
}

// Unloading while the server holds a renewal aborts it: the lock is released after it, and its
// answer changes nothing.
TEST_F(ServerProjectWindowTest, UnloadingDuringARenewalReleasesTheLockAfterIt)
{
    const auto held = holdRenewals();
    const auto letGo = qScopeGuard([held] { held->release(); });
    openWindow();
    loadLockedDataSet();
    Vindra::LockRefresh &refresh = lockRefresh(*m_view);
    refresh.renew();
    processEventsUntil([&] { return lockRequests("PUT").size() == 2; });

    m_project->unloadCurrentDataSet();
    EXPECT_FALSE(refresh.active());
    EXPECT_FALSE(refresh.renewing());
    // The release goes out from the lock-release worker.
    Network::LockReleases::process().waitForAll();
    const std::vector<HttpRequest> requests = m_server.requests();
    std::vector<std::string> methods;
    for (const HttpRequest &request : requests)
        if (request.path.find("/lock/") != std::string::npos)
            methods.push_back(request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "PUT", "DELETE"}));
    held->release();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
}

TEST_F(ServerProjectWindowTest, ExpiredOrRefusedLockTimingAndTokenRenewal)
{
    m_server.replySequence("PUT", "/api/v1/projects/7/datasets/[^/]+/lock/[^/]+",
                           {HttpReply::json(R"({"expires_in": -5})")});
    const int64_t expiry = nowMs() + 10'500;
    openWindow(std::make_shared<TokenProvider>(expiry));
    const int64_t secondsLeftAfterOpening = (expiry - nowMs()) / 1000;
    ASSERT_NE(tokenRefresh(*m_view), nullptr);
    EXPECT_TRUE(tokenRefresh(*m_view)->active());
    // 80 % of the whole seconds the token had left when the window scheduled the renewal: 8000
    // when the window opens within half a second, less on a slow machine.
    const int interval = tokenRefresh(*m_view)->interval();
    EXPECT_EQ(interval % 800, 0) << interval;
    EXPECT_LE(interval, 8000);
    EXPECT_GE(interval, int(secondsLeftAfterOpening) * 800);

    loadLockedDataSet();
    EXPECT_TRUE(lockRefresh(*m_view).active());
    EXPECT_EQ(lockRefresh(*m_view).interval(), 6000) << "an expired lock is renewed soon";
}

TEST_F(ServerProjectWindowTest, ShareButtonPutsTheProjectLinkOnTheClipboard)
{
    openWindow();
    QPushButton *share = control<QPushButton>(*m_view, "Share");
    EXPECT_FALSE(share->isHidden());
    QApplication::clipboard()->clear();
    share->click();
    const QString link = QApplication::clipboard()->text();
    EXPECT_EQ(link,
              QString::fromStdString(
                  UrlHandler::generateShareLink(address().toStdString(), std::nullopt).string()));
    EXPECT_TRUE(link.startsWith(QStringLiteral("quarvexvindra:open-project?project=")));
    EXPECT_FALSE(link.contains(QStringLiteral("dataset")));

    QMessageBox *note = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("ShareNote") && widget->isVisible())
            note = qobject_cast<QMessageBox *>(widget);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Link copied to clipboard!"));
    EXPECT_FALSE(note->isModal());
    EXPECT_TRUE(note->buttons().isEmpty());
    QPointer<QMessageBox> watched(note);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, kWaitMs))
        << "the note closes itself";
}

// The dataset being opened is deleted on the server while its lock is asked for: the event
// waits for the load, then the dataset is closed and a box on the window names it.
TEST_F(ServerProjectWindowTest, ADatasetDeletedWhileItOpensIsClosedAndNamedInABox)
{
    const int projectId = openSampleServerWindow(2);
    ASSERT_TRUE(m_project);
    DataDescriptor &record = *m_project->descriptors().front();
    const QString name = record.name();
    const QString id = record.identifier();
    // Shared with the listener's and the server's threads, which may still run when the test
    // ends (the server's gate waits for the event until its own deadline).
    const auto received = std::make_shared<std::atomic<int>>(0);
    Network::RemoteEventListener *listener = eventListener(*m_view);
    // Direct: runs on the listener's thread, after the window's queued hand-over was posted.
    QObject::connect(
        listener, &Network::RemoteEventListener::eventReceived, listener,
        [this, received](int timestamp, const QJsonObject &) {
            *received = timestamp;
            m_server.notifyStateChanged();
        },
        Qt::DirectConnection);
    const auto deleted = std::make_shared<std::atomic<bool>>(false);
    m_server.gate("PUT", "/api/v1/projects/[0-9]+/datasets/[0-9]+/lock/[^/]+",
                  [this, deleted, received, projectId,
                   dataset = id.toInt()](const HttpRequest &) -> std::optional<HttpReply> {
                      if (deleted->exchange(true))
                          return std::nullopt;
                      m_server.deleteDataset(projectId, dataset);
                      const int announced = m_server.latestEventTimestamp(projectId);
                      m_server.waitUntil([&] { return *received >= announced; },
                                         std::chrono::seconds(10));
                      return std::nullopt;
                  });
    ModalResponder::instance()->accept(QStringLiteral("was deleted on the server"));

    const auto opened = ProjectDataSetLoading::switchDataSet(*m_project, record, nullptr);

    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(
        QTest::qWaitFor([] { return ModalResponder::instance()->pendingAnswers() == 0; }, kWaitMs));
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    ASSERT_EQ(m_project->descriptors().size(), 1u);
    EXPECT_NE(m_project->descriptors().front()->identifier(), id);
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    const auto &box = ModalResponder::instance()->seen().front();
    EXPECT_EQ(box.title, QStringLiteral("Dataset deleted"));
    EXPECT_EQ(box.text, QStringLiteral("The dataset \"%1\" was deleted on the server while it was "
                                       "being opened or saved, and has been closed.")
                            .arg(name));
}

TEST_F(ServerProjectWindowTest, RefusedSettingsChangePausesTheListenerWhileItsBoxShows)
{
    openWindow();
    Network::RemoteEventListener *listener = eventListener(*m_view);
    bool runningWhileRefused = true;
    QString refusal;
    ModalResponder::instance()->run("Settings", [](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("NameEdit")->setText(QStringLiteral("Renamed"));
        dialog->findChild<QPushButton *>("Accept")->click();
    });
    ModalResponder::instance()->pressButton(QStringLiteral("must be reloaded from the server"),
                                            QStringLiteral("&Yes"));
    ModalResponder::instance()->run("Error in Could not save project", [&](QWidget *box) {
        runningWhileRefused = listener->isRunning();
        refusal = static_cast<QMessageBox *>(box)->text();
        static_cast<QDialog *>(box)->accept();
    });
    // Error boxes are shown in this test only: the box is where the listener is looked at.
    ::setenv("TEAMCITY_VERSION", "", 1);
    m_view->showSettings();
    ::setenv("TEAMCITY_VERSION", "1", 1);
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    // The project is unknown to the fake server: the refusal carries its status and reason.
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The server could not edit the project. Details: "
                                                  "Updating remote project failed (HTTP status "
                                                  "404)\n\tNot Found")))
        << refusal.toStdString();
    EXPECT_FALSE(runningWhileRefused);
    EXPECT_TRUE(listener->isRunning()) << "the project stays open and follows the server again";
    EXPECT_EQ(m_closed, 0);
    // The next event of the server still reaches the project.
    const int before = m_project->latestEventTimestamp();
    m_server.pushEvent(kProject, {{"type", "12"}, {"data", {{"user_id", 99}}}});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return m_project->latestEventTimestamp() == before + 1; }, kWaitMs));
}

// Closing saves the loaded dataset before the window goes, as its close handling: the server
// holds the upload of the painted voxel until the test's event loop turns, which it does while a
// "Saving..." window is up; the voxel lands on the server, and then the dataset is unloaded and
// its lock released, so the window's destructor has nothing left to send.
TEST_F(ServerProjectWindowTest, ClosingSavesTheDatasetFromAWorkerAndThenReleasesItsLock)
{
    const int projectId = openSampleServerWindow(2);
    ASSERT_TRUE(m_project);
    DataDescriptor &record = *m_project->descriptors().front();
    const auto loaded = m_project->loadDataSet(record, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE((*loaded)->hasLock());
    DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
    layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
    layer.refreshFlagsByHistogram(0);
    layer.incrementDataTimestamp();
    const int layerId = m_project->pixelwiseLayers()[0]->id().toInt();
    const int datasetId = record.identifier().toInt();

    struct Held
    {
        std::atomic<int> arrived{0};
        std::atomic<bool> open{false};
    };
    const auto held = std::make_shared<Held>();
    const auto letGo = qScopeGuard([&] {
        held->open = true;
        m_server.notifyStateChanged();
    });
    m_server.gate(
        "POST",
        "/api/v1/projects/" + std::to_string(projectId) + "/datasets/"
            + record.identifier().toStdString() + "/layers/" + std::to_string(layerId),
        [this, held](const HttpRequest &) -> std::optional<HttpReply> {
            ++held->arrived;
            if (!m_server.waitUntil([held] { return held->open.load(); }, std::chrono::seconds(10)))
                return HttpReply::json(R"({"detail":"Held too long"})", 503);
            return std::nullopt;
        });
    bool openedByEventLoop = false;
    bool savingShown = false;
    QTimer gateOpener;
    gateOpener.setInterval(0);
    QObject::connect(&gateOpener, &QTimer::timeout, &gateOpener, [&] {
        if (held->arrived == 0)
            return;
        for (const QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("DataSetSaveDialog") && widget->isVisible())
                savingShown = true;
        openedByEventLoop = true;
        held->open = true;
        m_server.notifyStateChanged();
        gateOpener.stop();
    });
    gateOpener.start();

    EXPECT_TRUE(m_view->closeDown([](const std::string &errors) {
        ADD_FAILURE() << "asked to close anyway: " << errors;
        return false;
    }));

    EXPECT_TRUE(openedByEventLoop) << "the upload was not sent from a worker";
    EXPECT_TRUE(savingShown) << "no \"Saving...\" window while the upload ran";
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    const std::optional<std::string> file = m_server.labelMap(projectId, datasetId, layerId);
    ASSERT_TRUE(file) << "the label map did not reach the server";
    const auto stored = IO::loadSharedImageSetFromBuffer(ByteBufferView(*file), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mem(-1)->valueAt(3, 2, 1), 1);
    EXPECT_EQ(stored->mem(-1)->valueAt(2, 2, 1), 0);
    Network::LockReleases::process().waitForAll();
    EXPECT_EQ(m_server.lockToken(projectId, datasetId), std::nullopt);

    const auto writes = [this] {
        const std::vector<HttpRequest> requests = m_server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const HttpRequest &request) { return request.method != "GET"; });
    };
    const auto written = writes();
    m_view.reset();
    EXPECT_EQ(writes(), written) << "the destructor saved again";
}

TEST_F(ShellTest, LocalProjectHasNoServerSupport)
{
    auto application = open();
    MainView &view = *application->mainView();
    EXPECT_EQ(view.findChild<Network::RemoteEventListener *>(), nullptr) << "no server events";
    EXPECT_EQ(view.findChild<Vindra::TokenRefresh *>(), nullptr) << "no token to renew";
    EXPECT_TRUE(control<QPushButton>(view, "Share")->isHidden());
    Project &project = *application->project();
    ASSERT_TRUE(project.loadDataSet(*project.descriptors().front(), nullptr));
    EXPECT_TRUE(project.currentDataSet()->hasLock());
    EXPECT_FALSE(project.currentDataSet()->lockToken());
    EXPECT_FALSE(lockRefresh(view).active());
}

}  // namespace
}  // namespace Quarvex::Testing
