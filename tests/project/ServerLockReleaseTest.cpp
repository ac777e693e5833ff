// The release of a server dataset's edit lock, sent from the lock-release worker: closing the
// dataset does not wait for the server, opening it again takes the lock only after the release
// landed, and the releases still on their way when the program exits are waited for, within a
// bound. The imports that write label maps into a server's dataset send their lock, uploads and
// release from a worker while the calling thread's event loop goes on.
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "io/QvfStorage.h"
#include "network/DatasetLocks.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "project/Project.h"
#include "support/SampleImages.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QEventLoop>
#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Quarvex::Testing {
namespace {

/// DELETE requests of a dataset's lock that the fake server holds until the gate opens; then it
/// releases the lock as its own route does. A gate still shut after ten seconds refuses.
struct HeldReleases
{
    std::atomic<bool> open{false};
    std::atomic<int> arrived{0};
    std::atomic<int> answered{0};
};

class ServerLockReleaseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    void SetUp() override
    {
        Network::initManager();
        m_projectId = m_server.addProject(
            {{"name", "Server"},
             {"layers",
              {{{"name", "Organs"},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}}}}});
        m_datasetId = m_server.addDataset(
            m_projectId,
            {{"name", "scan"},
             {"meta_data",
              {{"dimensions", {{"width", 8}, {"height", 6}, {"slices", 4}, {"channels", 1}}},
               {"image_number", 1}}}},
            {}, false);
        const auto image = makeCt(1, 8, 6, 4);
        const auto buffer = IO::sharedImageSetToBuffer(*image, nullptr);
        m_server.setDatasetImage(
            m_projectId, m_datasetId,
            std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size()));
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        ASSERT_TRUE(m_remote);
    }
    void TearDown() override
    {
        if (m_held)
            m_held->open = true;
        m_server.notifyStateChanged();
        m_remote.reset();
        Network::LockReleases::process().waitForAll();
        Network::deinitManager();
    }

    DataDescriptor &record() { return *m_remote->descriptors().front(); }
    std::optional<std::string> serverLock() const
    {
        return m_server.lockToken(m_projectId, m_datasetId);
    }

    /// From now on the server holds every release of the dataset's lock until `open` is set.
    std::shared_ptr<HeldReleases> holdReleases()
    {
        auto held = std::make_shared<HeldReleases>();
        m_held = held;
        const std::string pattern = "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
                                    + std::to_string(m_datasetId) + "/lock/([A-Za-z0-9]+)";
        m_server.on("DELETE", pattern, [this, held](const HttpRequest &) {
            ++held->arrived;
            m_server.notifyStateChanged();
            // A gate that stays shut means the client waited for the answer: refused, the lock
            // stays.
            if (!m_server.waitUntil([held] { return held->open.load(); }, std::chrono::seconds(10)))
                return HttpReply::json(R"({"detail":"Held too long"})", 503);
            m_server.releaseLock(m_projectId, m_datasetId);
            ++held->answered;
            return HttpReply::json("{}");
        });
        return held;
    }

    /// A timer of this thread lets the held releases through once one arrived: they pass only
    /// while this thread's event loop turns.
    void openFromEventLoop(const std::shared_ptr<HeldReleases> &held)
    {
        auto *timer = new QTimer(&m_timerOwner);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, held, timer] {
            if (held->arrived == 0)
                return;
            held->open = true;
            m_server.notifyStateChanged();
            timer->stop();
        });
        timer->start();
    }

    /// The lock requests of the dataset and the layer uploads, in the order the server got them,
    /// as "PUT lock", "POST layer", "DELETE lock".
    std::vector<std::string> lockAndUploadOrder() const
    {
        const std::string dataset = "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
                                    + std::to_string(m_datasetId);
        std::vector<std::string> order;
        for (const HttpRequest &request : m_server.requests()) {
            if (request.path.rfind(dataset + "/lock/", 0) == 0)
                order.push_back(request.method + " lock");
            else if (request.path.rfind(dataset + "/layers/", 0) == 0 && request.method == "POST")
                order.push_back(request.method + " layer");
        }
        return order;
    }

    bool waitForArrival(const HeldReleases &held, int count = 1)
    {
        return m_server.waitUntil([&] { return held.arrived >= count; }, std::chrono::seconds(10));
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    int m_datasetId = 0;
    std::unique_ptr<Project> m_remote;
    std::shared_ptr<HeldReleases> m_held;
    QObject m_timerOwner;
    TemporaryDirectory m_dir;
};

TEST_F(ServerLockReleaseTest, ClosingADatasetReturnsWhileTheServerHoldsTheRelease)
{
    ASSERT_TRUE(m_remote->loadDataSet(record(), nullptr));
    ASSERT_TRUE(m_remote->currentDataSet()->lockToken());
    const std::string token = m_remote->currentDataSet()->lockToken()->token;
    ASSERT_EQ(serverLock(), token);
    const auto held = holdReleases();

    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    ASSERT_TRUE(waitForArrival(*held));
    // The thread that closed the dataset goes on turning its event loop meanwhile.
    bool turned = false;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        turned = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(turned);
    EXPECT_EQ(held->answered, 0) << "the release is still on the server";
    EXPECT_EQ(serverLock(), token);
    EXPECT_EQ(Network::LockReleases::process().pending(), 1u);

    held->open = true;
    m_server.notifyStateChanged();
    Network::LockReleases::process().waitForAll();
    EXPECT_EQ(held->answered, 1);
    EXPECT_FALSE(serverLock());
}

TEST_F(ServerLockReleaseTest, OpeningAgainAtOnceTakesTheLockOnlyAfterTheReleaseLanded)
{
    ASSERT_TRUE(m_remote->loadDataSet(record(), nullptr));
    const std::string first = m_remote->currentDataSet()->lockToken()->token;
    const auto held = holdReleases();
    const std::string lockPrefix = "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
                                   + std::to_string(m_datasetId) + "/lock/";

    // The release is let through once the opening waits for it. An opening that does not wait
    // sends its lock request meanwhile, which the server refuses while the old lock holds; the
    // gate then opens after its bound and the checks below fail.
    std::thread gate([&] {
        if (!waitForArrival(*held))
            return;
        static_cast<void>(Network::LockReleases::process().waitForWaiter(std::chrono::seconds(10)));
        held->open = true;
        m_server.notifyStateChanged();
    });
    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    auto again = m_remote->loadDataSet(record(), nullptr);
    gate.join();
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(held->answered, 1);
    ASSERT_TRUE((*again)->hasLock()) << "the lock was asked for before the release landed";
    const std::string second = (*again)->lockToken()->token;
    EXPECT_NE(second, first);
    EXPECT_EQ(serverLock(), second);
    // The server saw the release, then the one lock request of the reopened dataset.
    const auto requests = m_server.requests();
    std::vector<std::string> order;
    for (const HttpRequest &request : requests)
        if (request.path.rfind(lockPrefix, 0) == 0)
            order.push_back(request.method + " " + request.path.substr(lockPrefix.size()));
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
              (std::vector<std::string>{"DELETE " + first, "PUT " + second}));
}

TEST_F(ServerLockReleaseTest, ExitWaitsForAReleaseOnItsWay)
{
    ASSERT_TRUE(m_remote->loadDataSet(record(), nullptr));
    const auto held = holdReleases();
    std::thread gate([&] {
        if (waitForArrival(*held))
            held->open = true;
        m_server.notifyStateChanged();
    });
    // The project goes with its loaded dataset, as when the window closes; then the process
    // ends its release worker.
    m_remote.reset();
    EXPECT_TRUE(Network::LockReleases::process().finish());
    gate.join();
    EXPECT_EQ(held->answered, 1);
    EXPECT_FALSE(serverLock()) << "no lock is left held on the server";
    EXPECT_EQ(Network::LockReleases::process().pending(), 0u);

    // The worker starts again for the next release.
    ASSERT_TRUE((m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth)));
    ASSERT_TRUE(m_remote->loadDataSet(record(), nullptr));
    ASSERT_TRUE(serverLock());
    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    ASSERT_TRUE(waitForArrival(*held, 2));
    Network::LockReleases::process().waitForAll();
    EXPECT_FALSE(serverLock());
}

TEST_F(ServerLockReleaseTest, ExitGivesUpAReleaseTheServerDoesNotAnswerInTime)
{
    ASSERT_TRUE(m_remote->loadDataSet(record(), nullptr));
    const std::string token = m_remote->currentDataSet()->lockToken()->token;
    const auto held = holdReleases();
    Network::LockReleases releases;
    const Filesystem::Url project(m_server.projectUrl(m_projectId));
    const std::string id = std::to_string(m_datasetId);
    std::atomic<int> refused{0};
    for (int i = 0; i < 2; ++i)
        releases.post(Network::lockKey(project, id), [&](Progress::Task &task) {
            const bool released = Network::unlockDataset(project, id, token, *m_auth, &task);
            if (!released)
                ++refused;
            return released;
        });
    ASSERT_TRUE(waitForArrival(*held));
    EXPECT_EQ(releases.pending(), 2u);

    EXPECT_FALSE(releases.finish(std::chrono::milliseconds(100)));
    // The transfer on its way was aborted, the queued one never sent; the server keeps the lock
    // until it lapses.
    EXPECT_EQ(releases.pending(), 0u);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(held->arrived, 1);
    EXPECT_EQ(held->answered, 0);
    EXPECT_EQ(serverLock(), token);
}

TEST_F(ServerLockReleaseTest, ALabelFileGoesUpUnderItsOwnLockWhileTheEventLoopTurns)
{
    const auto image = makeCt(1, 8, 6, 4);
    auto labels = Seg::createCompatibleLabelMap(*image);
    labels->mem(-1)->setValueAt(3, 2, 1, 0, 1);
    const QString path = QString::fromStdString(m_dir.file("labels.qvf"));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*labels, path, true, nullptr));
    const auto held = holdReleases();
    openFromEventLoop(held);

    const auto added = m_remote->addLabelMapToProject(*image, &record(), path, nullptr);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(held->answered, 1) << "the release went out while the event loop turned";
    EXPECT_FALSE(serverLock());
    EXPECT_EQ(lockAndUploadOrder(),
              (std::vector<std::string>{"PUT lock", "POST layer", "DELETE lock"}));
    const int layer = m_remote->pixelwiseLayers()[0]->id().toInt();
    const auto stored = m_server.labelMap(m_projectId, m_datasetId, layer);
    ASSERT_TRUE(stored);
    const auto uploaded = IO::loadSharedImageSetFromBuffer(ByteBufferView(*stored), nullptr);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->mem(-1)->valueAt(3, 2, 1), 1);
    EXPECT_TRUE(record().pixelwise(0)->hasData());
}

TEST_F(ServerLockReleaseTest, ImportedSegmentsGoUpUnderTheImportsLockWhileTheEventLoopTurns)
{
    const auto image = makeCt(1, 8, 6, 4);
    auto labels = Seg::createCompatibleLabelMap(*image);
    labels->mem(-1)->setValueAt(4, 1, 2, 0, 5);
    auto config = LabelDataComponent::defaultLabelConfig(5);
    config.name = " lung ";
    labels->components().getOrCreate<LabelDataComponent>()->setLabelConfig(5, config);
    const auto held = holdReleases();
    openFromEventLoop(held);

    ASSERT_TRUE(record().importPixelwiseLayers({labels.get()}, LayersToModify::All, nullptr));
    EXPECT_EQ(held->answered, 1) << "the release went out while the event loop turned";
    EXPECT_FALSE(serverLock());
    EXPECT_EQ(lockAndUploadOrder(),
              (std::vector<std::string>{"PUT lock", "POST layer", "DELETE lock"}));
    const int layer = m_remote->pixelwiseLayers()[0]->id().toInt();
    const auto stored = m_server.labelMap(m_projectId, m_datasetId, layer);
    ASSERT_TRUE(stored);
    const auto uploaded = IO::loadSharedImageSetFromBuffer(ByteBufferView(*stored), nullptr);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->mem(-1)->valueAt(4, 1, 2), 1) << "Lung's value in the project";
    EXPECT_EQ(uploaded->mem(-1)->valueAt(3, 1, 2), 0);
}

}  // namespace
}  // namespace Quarvex::Testing
