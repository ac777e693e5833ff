// The requests a server project sends while a progress window is up on the GUI thread go from a
// worker, and that thread's event loop turns meanwhile: the dataset's image and lock when it is
// loaded, its related image, the save of the dataset left by a switch and a save's new lock on
// Retry, the image read for a label-map import, and the upload of a dataset an import brings in.
// The fake server holds each request until a timer of the test's thread lets it go; a request
// sent from that thread itself would never be let go and is refused, so its effect would not
// land.
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveRequests.h"
#include "io/ImportEntry.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectDataSetLoading.h"
#include "support/SampleImages.h"
#include "support/SampleServerProject.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QTimer>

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

/// Requests of one route that the fake server holds at its gate until `open` is set.
struct GatedRequests
{
    std::atomic<bool> open{false};
    std::atomic<int> arrived{0};
    std::atomic<int> passed{0};
    /// Set by the timer of the test's thread when it opened the gate.
    std::atomic<bool> openedByEventLoop{false};
};

std::unique_ptr<SharedImageSet> decodedQvf(const std::optional<std::string> &file)
{
    if (!file)
        return nullptr;
    return IO::loadSharedImageSetFromBuffer(ByteBufferView(*file), nullptr);
}

/// A server project with the label-map layer "Organs" (label Lung = 1) and two datasets "a" and
/// "b" of 8 x 6 x 4 CT images on the fake server on 127.0.0.1, opened as a remote project.
class ServerRequestsOffGuiThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        const SmallServerProject project = addSmallServerProject(m_server);
        m_projectId = project.projectId;
        m_datasetIds = project.datasetIds;
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        ASSERT_TRUE(m_remote);
        ASSERT_EQ(m_remote->descriptors().size(), 2u);
        // A failed save is given up at once rather than asked about.
        m_remote->setFailureCallback([](std::string) {
            return std::make_tuple(ProjectContext::FailureAction::Discard, std::string());
        });
    }
    void TearDown() override
    {
        for (const auto &held : m_held)
            held->open = true;
        m_server.notifyStateChanged();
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

    /// From now on the server holds the `method` requests of `pathPattern` until this thread's
    /// event loop runs a timer after one arrived, which calls `whenHeld` first. A request still
    /// held after ten seconds is refused (503): the thread that waited for it never turned.
    std::shared_ptr<GatedRequests> holdUntilEventLoopTurns(const std::string &method,
                                                           const std::string &pathPattern,
                                                           std::function<void()> whenHeld = {})
    {
        auto held = std::make_shared<GatedRequests>();
        m_held.push_back(held);
        m_server.gate(method, pathPattern,
                      [this, held](const HttpRequest &) -> std::optional<HttpReply> {
                          ++held->arrived;
                          if (!m_server.waitUntil([held] { return held->open.load(); },
                                                  std::chrono::seconds(10)))
                              return HttpReply::json(R"({"detail":"Held too long"})", 503);
                          ++held->passed;
                          return std::nullopt;
                      });
        auto *timer = new QTimer(&m_timerOwner);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, held, timer, whenHeld] {
            if (held->arrived == 0)
                return;
            if (whenHeld)
                whenHeld();
            held->openedByEventLoop = true;
            held->open = true;
            m_server.notifyStateChanged();
            timer->stop();
        });
        timer->start();
        return held;
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_datasetIds;
    std::unique_ptr<Project> m_remote;
    std::vector<std::shared_ptr<GatedRequests>> m_held;
    QObject m_timerOwner;
    TemporaryDirectory m_dir;
};

TEST_F(ServerRequestsOffGuiThreadTest, LoadingTakesTheLockWhileTheEventLoopTurns)
{
    const auto held = holdUntilEventLoopTurns("PUT", datasetPath(0) + "/lock/([A-Za-z0-9]+)");

    auto loaded = m_remote->loadDataSet(record(0), nullptr);

    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    ASSERT_TRUE((*loaded)->hasLock()) << "the server refused a lock request it held";
    EXPECT_EQ(m_server.lockToken(m_projectId, m_datasetIds[0]), (*loaded)->lockToken()->token);
}

// The loaded dataset's lock is renewed: the server holds the request, and the renewed lock is the
// one the dataset holds afterwards.
TEST_F(ServerRequestsOffGuiThreadTest, RenewingTheLockWaitsWhileTheEventLoopTurns)
{
    m_server.setLockLifetime(std::chrono::seconds(60));
    auto loaded = m_remote->loadDataSet(record(0), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    ASSERT_TRUE(dataSet.lockToken());
    const auto firstExpiry = dataSet.lockToken()->expiresAt;
    m_server.setLockLifetime(std::chrono::seconds(600));
    const auto held = holdUntilEventLoopTurns("PUT", datasetPath(0) + "/lock/([A-Za-z0-9]+)");

    dataSet.refreshLock();

    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    ASSERT_TRUE(dataSet.lockToken());
    EXPECT_GT(dataSet.lockToken()->expiresAt, firstExpiry + std::chrono::seconds(500))
        << "the renewed lock was not taken";
    EXPECT_EQ(m_server.lockToken(m_projectId, m_datasetIds[0]), dataSet.lockToken()->token);
}

// Opening dataset "a" downloads its image; the server holds the download. The image shown is the
// server's, voxel for voxel.
TEST_F(ServerRequestsOffGuiThreadTest, LoadingDownloadsTheImageWhileTheEventLoopTurns)
{
    auto image = makeCt(1, 8, 6, 4);
    image->mem(-1)->setValueAt(5, 4, 3, 0, 1234);
    m_server.setDatasetImage(m_projectId, m_datasetIds[0], qvfBytesOf(*image));
    const auto held = holdUntilEventLoopTurns("GET", datasetPath(0) + "/download");

    Progress progress;
    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(0), &progress);

    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    const DataSet *loaded = m_remote->currentDataSet();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->image());
    EXPECT_EQ(loaded->image()->mem(-1)->valueAt(5, 4, 3), 1234);
    EXPECT_EQ(loaded->image()->mem(-1)->valueAt(4, 4, 3), 4) << "a CT voxel holds its column";
    EXPECT_TRUE(loaded->hasLock());
}

// The user cancels the progress window while the server holds the image's download: the open
// ends as a cancel (no message), and no dataset is loaded.
TEST_F(ServerRequestsOffGuiThreadTest, ACancelWhileTheImageDownloadsEndsTheOpen)
{
    Progress progress;
    const auto held = holdUntilEventLoopTurns("GET", datasetPath(0) + "/download",
                                              [&progress] { progress.setWasCanceled(true); });

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(0), &progress);

    EXPECT_TRUE(held->openedByEventLoop);
    ASSERT_FALSE(switched) << "the dataset opened although the user cancelled";
    EXPECT_EQ(switched.error().code, Error::Code::Cancelled) << switched.error().message;
    EXPECT_FALSE(m_remote->currentDataSet());
}

// Dataset "a" was painted and saved to the server; opening it again downloads its label map,
// which the server holds. The painted voxel is shown.
TEST_F(ServerRequestsOffGuiThreadTest, LoadingDownloadsTheLabelMapWhileTheEventLoopTurns)
{
    {
        auto loaded = m_remote->loadDataSet(record(0), nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
        layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
        layer.refreshFlagsByHistogram(0);
        layer.incrementDataTimestamp();
        const auto saved = (*loaded)->save(nullptr);
        ASSERT_TRUE(saved) << saved.error();
    }
    ASSERT_TRUE(m_remote->loadDataSet(record(1), nullptr));
    const auto held = holdUntilEventLoopTurns("GET", datasetPath(0) + "/layers/"
                                                         + std::to_string(layerId()) + "/download");

    Progress progress;
    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(0), &progress);

    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    ASSERT_TRUE(m_remote->currentDataSet());
    const SharedImageSet *labels = m_remote->currentDataSet()->pixelwise(0)->labelMap();
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->mem(-1)->valueAt(3, 2, 1), 1);
    EXPECT_EQ(labels->mem(-1)->valueAt(2, 2, 1), 0);
}

// The loaded dataset "a" has a painted voxel; switching to "b" saves it first. The server holds
// the label map's upload; it lands, and then "b" is loaded under its own lock.
TEST_F(ServerRequestsOffGuiThreadTest, SwitchingSavesTheLeftDatasetWhileTheEventLoopTurns)
{
    auto loaded = m_remote->loadDataSet(record(0), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
    layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
    layer.refreshFlagsByHistogram(0);
    layer.incrementDataTimestamp();
    const auto held
        = holdUntilEventLoopTurns("POST", datasetPath(0) + "/layers/" + std::to_string(layerId()));

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_remote, record(1), nullptr);

    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    const auto stored = decodedQvf(m_server.labelMap(m_projectId, m_datasetIds[0], layerId()));
    ASSERT_TRUE(stored) << "the label map of the left dataset did not reach the server";
    EXPECT_EQ(stored->mem(-1)->valueAt(3, 2, 1), 1);
    EXPECT_EQ(stored->mem(-1)->valueAt(2, 2, 1), 0);
    ASSERT_TRUE(m_remote->currentDataSet());
    EXPECT_EQ(&m_remote->currentDataSet()->descriptor(), &record(1));
    EXPECT_TRUE(m_remote->currentDataSet()->hasLock());
}

// The import reads the dataset's image to fit the segments to it; the server holds the download.
TEST_F(ServerRequestsOffGuiThreadTest, ALabelMapImportReadsTheImageWhileTheEventLoopTurns)
{
    const auto image = makeCt(1, 8, 6, 4);
    auto labels = Seg::createCompatibleLabelMap(*image);
    labels->mem(-1)->setValueAt(4, 1, 2, 0, 5);
    auto config = LabelDataComponent::defaultLabelConfig(5);
    config.name = "Lung";
    labels->components().getOrCreate<LabelDataComponent>()->setLabelConfig(5, config);
    const auto held = holdUntilEventLoopTurns("GET", datasetPath(0) + "/download");

    ASSERT_TRUE(record(0).importPixelwiseLayers({labels.get()}, LayersToModify::All, nullptr));

    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    const auto stored = decodedQvf(m_server.labelMap(m_projectId, m_datasetIds[0], layerId()));
    ASSERT_TRUE(stored) << "the imported segments did not reach the server";
    EXPECT_EQ(stored->mem(-1)->valueAt(4, 1, 2), 1) << "Lung's value in the project";
    EXPECT_EQ(stored->mem(-1)->valueAt(3, 1, 2), 0);
}

// Dataset "a" is shown with dataset "b" as its related data: the server holds the download of
// b's image. The related image shown is the server's, voxel for voxel; a Cancel of the progress
// window while it is held leaves the dataset without one.
TEST_F(ServerRequestsOffGuiThreadTest, TheRelatedImageDownloadsWhileTheEventLoopTurns)
{
    auto image = makeCt(1, 8, 6, 4);
    image->mem(-1)->setValueAt(2, 3, 1, 0, 4321);
    m_server.setDatasetImage(m_projectId, m_datasetIds[1], qvfBytesOf(*image));
    ASSERT_TRUE(record(0).addRelatedData({record(1).identifier(), std::nullopt}));
    const auto relation = record(0).relatedData().front();

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "let through");
        auto loaded = m_remote->loadDataSet(record(0), nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        DataSet &dataSet = **loaded;
        Progress progress;
        const auto held = holdUntilEventLoopTurns("GET", datasetPath(1) + "/download", [&] {
            if (cancel)
                progress.setWasCanceled(true);
        });

        dataSet.loadRelatedImage(relation, &progress);

        EXPECT_TRUE(held->openedByEventLoop);
        if (cancel) {
            EXPECT_EQ(dataSet.relatedImage(), nullptr) << "shown although the user cancelled";
            continue;
        }
        EXPECT_EQ(held->passed, 1);
        ASSERT_TRUE(dataSet.relatedImage());
        EXPECT_EQ(dataSet.relatedImage()->mem(-1)->valueAt(2, 3, 1), 4321);
        EXPECT_EQ(dataSet.relatedImage()->mem(-1)->valueAt(4, 4, 3), 4)
            << "a CT voxel holds its column";
        dataSet.unloadRelatedImage();
    }
}

// The server let the lock of the loaded dataset "a" lapse: the upload of a painted voxel is
// refused, and the save's question is answered Retry. The lock is taken anew while the event loop
// turns (the server holds that request), and the retried upload lands.
TEST_F(ServerRequestsOffGuiThreadTest, ASaveRetryTakesTheLockAnewWhileTheEventLoopTurns)
{
    auto loaded = m_remote->loadDataSet(record(0), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    ASSERT_TRUE(dataSet.hasLock());
    DataSet::PixelwiseData &layer = *dataSet.pixelwise(0);
    layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
    layer.refreshFlagsByHistogram(0);
    layer.incrementDataTimestamp();
    m_server.releaseLock(m_projectId, m_datasetIds[0]);
    int asked = 0;
    m_remote->setFailureCallback([&asked](std::string) {
        return std::make_tuple(++asked == 1 ? ProjectContext::FailureAction::Retry
                                            : ProjectContext::FailureAction::Discard,
                               std::string());
    });
    const auto held = holdUntilEventLoopTurns("PUT", datasetPath(0) + "/lock/([A-Za-z0-9]+)");

    const auto saved = saveThroughStorageRequests(dataSet, nullptr);

    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    ASSERT_TRUE(dataSet.lockToken());
    EXPECT_EQ(m_server.lockToken(m_projectId, m_datasetIds[0]), dataSet.lockToken()->token);
    const auto stored = decodedQvf(m_server.labelMap(m_projectId, m_datasetIds[0], layerId()));
    ASSERT_TRUE(stored) << "the retried upload did not reach the server";
    EXPECT_EQ(stored->mem(-1)->valueAt(3, 2, 1), 1);
}

TEST_F(ServerRequestsOffGuiThreadTest, AnImportUploadsItsNewDatasetWhileTheEventLoopTurns)
{
    auto image = makeCt(1, 8, 6, 4);
    image->mem(-1)->setValueAt(5, 4, 3, 0, 1234);
    const QString path = QString::fromStdString(m_dir.file("ct.qvf"));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*image, path, true, nullptr));
    Import::Entry entry;
    entry.path = path;
    const auto held = holdUntilEventLoopTurns(
        "POST", "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/?");

    const auto result = m_remote->import({entry}, true, LayersToModify::All, nullptr);

    EXPECT_TRUE(held->openedByEventLoop);
    EXPECT_EQ(held->passed, 1);
    ASSERT_EQ(result.importedDatasets, 1) << (result.errors.empty() ? "" : result.errors[0]);
    ASSERT_EQ(result.newIds.size(), 1u);
    const auto uploaded
        = decodedQvf(m_server.datasetImage(m_projectId, std::stoi(result.newIds[0])));
    ASSERT_TRUE(uploaded) << "the uploaded image cannot be read back";
    EXPECT_EQ(uploaded->mem(-1)->valueAt(5, 4, 3), 1234);
}

}  // namespace
}  // namespace Quarvex::Testing
