// The server's events of an open project arrive on the GUI thread while that thread waits for a
// request behind a progress window (a load's lock, the save of the dataset a switch leaves), or
// while a question asked in the middle of an operation runs its own event loop. The code that
// waits refers to the dataset, its record and its layers; an event that deletes one of them
// must not land before that code is done. The fake server on 127.0.0.1 deletes the dataset (or
// announces a deleted layer) while it holds the request or while the question is up, and lets
// the request (or the question) go once the project's event listener has received the event.
#include "app/ProjectSaving.h"
#include "app/ServerProjectSession.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveRequests.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "project/ProjectDataSetLoading.h"
#include "project/ProjectSortFilter.h"
#include "support/EventLoop.h"
#include "support/SampleImages.h"
#include "support/SampleServerProject.h"
#include "views/database/DatasetActions.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Quarvex::Testing {
namespace {

std::unique_ptr<SharedImageSet> decodedLabelMap(const std::optional<std::string> &file)
{
    if (!file)
        return nullptr;
    return IO::loadSharedImageSetFromBuffer(ByteBufferView(*file), nullptr);
}

/// A server project with the label-map layer "Organs" and the datasets "a" and "b", opened as a
/// remote project that follows the server's events as an open window's does.
class ServerEventsDuringWaitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        m_datasetIds.clear();
        m_received = 0;
        m_announced = 0;
        const SmallServerProject project = addSmallServerProject(m_server);
        m_projectId = project.projectId;
        m_datasetIds = project.datasetIds;
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        ASSERT_TRUE(m_remote);
        ASSERT_EQ(m_remote->descriptors().size(), 2u);
        // A failed save is reported here and given up.
        m_remote->setFailureCallback([this](std::string message) {
            m_failures.push_back(std::move(message));
            return std::make_tuple(ProjectContext::FailureAction::Discard, std::string());
        });
        m_messageConnection = m_remote->signalServerMessage.connect(
            [this](const std::string &message) { serverMessage(message); });
        m_session = std::make_unique<Vindra::ServerProjectSession>(
            *m_remote, [] {}, [this](const std::string &reason) { m_outOfStep.push_back(reason); },
            Vindra::TokenRefresh::Clock{},
            [this](const QString &name) { m_deletedLoaded.push_back(name); });
        // Direct: runs on the listener's thread, after the session's queued hand-over was posted.
        // Connected while the listener is stopped: its thread starts again after the connection
        // is made, and so sees it whole.
        m_session->stopListening();
        QObject::connect(
            &m_session->eventListener(), &Network::RemoteEventListener::eventReceived,
            &m_session->eventListener(),
            [this](int timestamp, const QJsonObject &) {
                m_received = timestamp;
                m_server.notifyStateChanged();
            },
            Qt::DirectConnection);
        m_session->resumeListening();
        m_session->setAuthProvider(m_auth);
    }
    void TearDown() override
    {
        m_session.reset();
        m_remote.reset();
        Network::LockReleases::process().waitForAll();
        Network::deinitManager();
    }

    DataDescriptor &record(std::size_t index) { return *m_remote->descriptors()[index]; }
    std::string datasetPath(std::size_t index) const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(m_datasetIds[index]);
    }
    int layerId() const { return m_remote->pixelwiseLayers()[0]->id().toInt(); }

    /// The first `method` request of `pathPattern` is held until the server made `change` (which
    /// announces itself as an event) and the project's listener received that event.
    void changeWhileHeld(const std::string &method, const std::string &pathPattern,
                         std::function<void()> change)
    {
        auto fired = std::make_shared<std::atomic<bool>>(false);
        m_server.gate(
            method, pathPattern,
            [this, fired, change](const HttpRequest &) -> std::optional<HttpReply> {
                if (fired->exchange(true))
                    return std::nullopt;
                change();
                const int announced = m_server.latestEventTimestamp(m_projectId);
                m_announced = announced;
                if (!m_server.waitUntil([this, announced] { return m_received >= announced; },
                                        std::chrono::seconds(10)))
                    return HttpReply::json(R"({"detail":"Event not received"})", 503);
                return std::nullopt;
            });
    }
    /// Waits until every event the server announced while it held a request was applied.
    void waitForTheEvents()
    {
        processEventsUntil([this] {
            return m_announced > 0 && m_remote->latestEventTimestamp() >= m_announced
                   && m_session->heldEvents() == 0;
        });
    }
    /// Loads "a" under its lock and paints one voxel of its label map.
    DataSet &loadAndPaint()
    {
        auto loaded = m_remote->loadDataSet(record(0), nullptr);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
        layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
        layer.refreshFlagsByHistogram(0);
        layer.incrementDataTimestamp();
        EXPECT_TRUE((*loaded)->hasLock());
        return **loaded;
    }
    /// What the event loop of a box does while the user reads it: the server deletes dataset
    /// `index` meanwhile, and the loop turns until the project's listener has received the
    /// event and handed it to the project. Notes how many datasets were listed then.
    void deleteWhileAsked(std::size_t index)
    {
        m_server.deleteDataset(m_projectId, m_datasetIds[index]);
        const int announced = m_server.latestEventTimestamp(m_projectId);
        m_announced = announced;
        processEventsUntil([this, announced] { return m_received >= announced; });
        // The hand-over was posted before the listener's direct receiver ran: it is delivered
        // now, as the box's loop would deliver it.
        QCoreApplication::processEvents();
        m_listedWhileAsked = m_remote->descriptors().size();
    }
    void serverMessage(const std::string &message)
    {
        // The dataset shown when the user was told.
        const DataSet *shown = m_remote->currentDataSet();
        m_messages.push_back({message, shown ? shown->descriptor().name() : QString()});
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_datasetIds;
    std::unique_ptr<Project> m_remote;
    std::unique_ptr<Vindra::ServerProjectSession> m_session;
    std::shared_ptr<SignalConnection> m_messageConnection;
    std::atomic<int> m_received{0};
    std::atomic<int> m_announced{0};
    std::vector<std::string> m_failures;
    std::vector<std::string> m_outOfStep;
    std::vector<QString> m_deletedLoaded;
    struct Message
    {
        std::string text;
        QString shown;
    };
    std::vector<Message> m_messages;
    std::size_t m_listedWhileAsked = 0;
};

// Deleted while its lock was asked for: the load ends first (without the lock the server no
// longer grants), then the dataset leaves the list and the view, and the user is told which
// one went.
TEST_F(ServerEventsDuringWaitsTest, ADatasetDeletedWhileItOpensIsClosedAfterTheLoadAndNamed)
{
    changeWhileHeld("PUT", datasetPath(0) + "/lock/([A-Za-z0-9]+)",
                    [this] { m_server.deleteDataset(m_projectId, m_datasetIds[0]); });

    const auto opened = ProjectDataSetLoading::switchDataSet(*m_remote, record(0), nullptr);
    ASSERT_TRUE(opened) << opened.error().message;

    waitForTheEvents();
    EXPECT_EQ(m_remote->currentDataSet(), nullptr);
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    EXPECT_EQ(record(0).name(), QStringLiteral("b"));
    ASSERT_EQ(m_deletedLoaded.size(), 1u) << "the user was not told the dataset went";
    EXPECT_EQ(m_deletedLoaded[0], QStringLiteral("a"));
    EXPECT_TRUE(m_outOfStep.empty());
}

// Deleted while its edits were being saved by a switch: the save is refused and the user is
// asked about it; the dataset switched to is loaded under its lock; then "a" leaves the list.
TEST_F(ServerEventsDuringWaitsTest, ADatasetDeletedWhileItIsSavedReportsTheRefusedSave)
{
    loadAndPaint();
    changeWhileHeld("POST", datasetPath(0) + "/layers/" + std::to_string(layerId()),
                    [this] { m_server.deleteDataset(m_projectId, m_datasetIds[0]); });

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(1), nullptr);

    ASSERT_TRUE(switched) << switched.error().message;
    waitForTheEvents();
    EXPECT_EQ(m_failures.size(), 1u) << "the lost edits of \"a\" were not reported";
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    EXPECT_EQ(record(0).name(), QStringLiteral("b"));
    ASSERT_NE(m_remote->currentDataSet(), nullptr);
    EXPECT_EQ(&m_remote->currentDataSet()->descriptor(), &record(0));
    EXPECT_TRUE(m_remote->currentDataSet()->hasLock());
    EXPECT_TRUE(m_deletedLoaded.empty()) << "\"a\" was no longer loaded when it went";
}

// A layer deleted on the server while the label map is saved: the save lands, and the user is
// told of the changed configuration once the switch is done.
TEST_F(ServerEventsDuringWaitsTest, ALayerDeletedWhileItIsSavedIsAnnouncedAfterTheSave)
{
    loadAndPaint();
    changeWhileHeld("POST", datasetPath(0) + "/layers/" + std::to_string(layerId()), [this] {
        m_server.pushEvent(m_projectId, {{"type", "1"},
                                         {"data",
                                          {{"added_tags", nlohmann::json::array()},
                                           {"deleted_tags", nlohmann::json::array()},
                                           {"changed_tags", nlohmann::json::array()},
                                           {"added_layers", nlohmann::json::array()},
                                           {"deleted_layers", {layerId()}},
                                           {"changed_layers", nlohmann::json::array()}}}});
    });

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(1), nullptr);

    ASSERT_TRUE(switched) << switched.error().message;
    waitForTheEvents();
    EXPECT_TRUE(m_failures.empty());
    const auto stored = decodedLabelMap(m_server.labelMap(m_projectId, m_datasetIds[0], layerId()));
    ASSERT_TRUE(stored) << "the painted label map did not reach the server";
    EXPECT_EQ(stored->mem(-1)->valueAt(3, 2, 1), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "The project configuration has been changed on the server.");
    EXPECT_EQ(m_messages[0].shown, QStringLiteral("b"))
        << "the user was told while the save waited";
    ASSERT_NE(m_remote->currentDataSet(), nullptr);
    EXPECT_EQ(&m_remote->currentDataSet()->descriptor(), &record(1));
}

/// The database page's questions and file choices: each lets the server delete a dataset while
/// it is up (see deleteWhileAsked), then answers as the user would.
class DeletingPrompts final : public DatasetActionPrompts
{
public:
    explicit DeletingPrompts(std::function<void()> whileAsked)
        : m_whileAsked(std::move(whileAsked))
    {
    }
    bool askYesNo(const QString &, const QString &, bool) override
    {
        m_whileAsked();
        return true;
    }
    void showInfo(const QString &, const QString &text) override { shown.push_back(text); }
    void showError(const QString &, const QString &text) override { shown.push_back(text); }
    void showRefusal(const QString &, const QString &text) override { shown.push_back(text); }
    void showSummary(const QString &, const QString &text) override { shown.push_back(text); }
    std::optional<std::pair<IO::OutputFormat, QString>>
    chooseImageFile(const DataDescriptor &, const QString &, const QString &) override
    {
        m_whileAsked();
        for (const IO::OutputFormat &row : IO::outputFormats())
            if (row.algoName == "IO.QuarvexFileIo")
                return std::pair{row, file};
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(const QString &, const QString &,
                                          const QString &) override
    {
        m_whileAsked();
        return file;
    }
    void runWithProgress(const std::function<void(Progress &)> &work) override { work(m_progress); }
    void runHereWithProgress(const std::function<void(Progress &)> &work) override
    {
        work(m_progress);
    }

    QString file;
    std::vector<QString> shown;

private:
    std::function<void()> m_whileAsked;
    RecordingProgress m_progress;
};

// A dataset the user acts on from the database page is deleted on the server while the page
// asks a question or for a file: the action finishes on the datasets as they were when the user
// chose them, and only then does the dataset leave the list.
TEST_F(ServerEventsDuringWaitsTest, ADatasetDeletedWhileThePageAsksLeavesAfterTheAction)
{
    struct Case
    {
        const char *action;
        std::function<void(DatasetActions &)> run;
        QString shown;
        int listedLines;  ///< Lines of the written list; -1: no list is written.
    };
    const std::vector<Case> cases{
        {"exporting the image", [](DatasetActions &actions) { actions.exportData(); },
         QStringLiteral("The dataset could not be loaded for exporting."), -1},
        {"listing the selection", [](DatasetActions &actions) { actions.createDataList(); },
         QStringLiteral("Data list has been created."), 3},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.action);
        if (&row != &cases.front()) {
            // A fresh project on the same server for each case.
            TearDown();
            SetUp();
        }
        QTemporaryDir folder;
        DeletingPrompts prompts([this] { deleteWhileAsked(0); });
        prompts.file = folder.filePath(QStringLiteral("out.qvf"));
        ProjectSortFilter sortFilter(*m_remote);
        DatasetActions actions(*m_remote, sortFilter, prompts);
        sortFilter.setSelection({&record(0), &record(1)});

        row.run(actions);

        EXPECT_EQ(m_listedWhileAsked, 2u) << "the dataset went while the action used it";
        waitForTheEvents();
        ASSERT_EQ(m_remote->descriptors().size(), 1u);
        EXPECT_EQ(record(0).name(), QStringLiteral("b"));
        EXPECT_EQ(prompts.shown, std::vector<QString>{row.shown});
        if (row.listedLines >= 0) {
            QFile list(prompts.file);
            ASSERT_TRUE(list.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(list.readAll()).split(QLatin1Char('\n')).size(),
                      row.listedLines);
        }
        EXPECT_TRUE(m_outOfStep.empty());
    }
}

// The loaded dataset is deleted on the server while the user is asked what to do about its
// failed save: the answer is taken, then the dataset is closed and the user is told which one
// went.
TEST_F(ServerEventsDuringWaitsTest, ADatasetDeletedWhileItsSaveFailureIsAskedIsClosedAndNamed)
{
    class Questions final : public Vindra::SaveFailureQuestions
    {
    public:
        explicit Questions(std::function<void()> whileAsked)
            : m_whileAsked(std::move(whileAsked))
        {
        }
        Choice askAfterSaveFailure(const std::string &) override
        {
            ++asked;
            m_whileAsked();
            return Choice::Discard;
        }
        std::optional<std::string> chooseExportFile() override { return std::nullopt; }
        int asked = 0;

    private:
        std::function<void()> m_whileAsked;
    };
    Questions questions([this] { deleteWhileAsked(0); });
    m_remote->setFailureCallback([&questions](std::string message) {
        return Vindra::answerSaveFailure(questions, message);
    });
    loadAndPaint();
    m_server.gate("POST", datasetPath(0) + "/layers/" + std::to_string(layerId()),
                  [](const HttpRequest &) -> std::optional<HttpReply> {
                      return HttpReply::json(R"({"detail":"Unavailable"})", 503);
                  });

    const auto saved = saveThroughStorageRequests(*m_remote->currentDataSet(), nullptr);

    EXPECT_FALSE(saved);
    EXPECT_EQ(questions.asked, 1);
    EXPECT_EQ(m_listedWhileAsked, 2u) << "the dataset went while its save used it";
    waitForTheEvents();
    EXPECT_EQ(m_remote->currentDataSet(), nullptr);
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    EXPECT_EQ(record(0).name(), QStringLiteral("b"));
    EXPECT_EQ(m_deletedLoaded, std::vector<QString>{QStringLiteral("a")});
}

}  // namespace
}  // namespace Quarvex::Testing
