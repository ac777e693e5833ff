// The files of a server dataset that the cross-dataset tools show (the related-data tool's image
// and label map) are downloaded by the tool's runner on its worker, where its progress window and
// Cancel are; the load on the GUI thread takes them without asking the server again. The fake
// server on 127.0.0.1 has a project with the label-map layer "Organs" and the 8 x 6 x 4 CT
// datasets "a" (loaded) and "b" (related, with a painted voxel in its stored label map).
#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "project/Project.h"
#include "support/SampleImages.h"
#include "support/SampleServerProject.h"
#include "tools/propagation/RecordFiles.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarvex::Testing {
namespace {

class ServerRecordFiles : public ::testing::Test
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
        auto related = makeCt(1, 8, 6, 4);
        related->mem(-1)->setValueAt(2, 3, 1, 0, 4321);
        m_server.setDatasetImage(m_projectId, m_datasetIds[1], qvfBytesOf(*related));
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        ASSERT_TRUE(m_remote);
        ASSERT_EQ(m_remote->descriptors().size(), 2u);
        {
            auto loaded = m_remote->loadDataSet(record(1), nullptr);
            ASSERT_TRUE(loaded) << loaded.error();
            DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
            layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
            layer.refreshFlagsByHistogram(0);
            layer.incrementDataTimestamp();
            const auto saved = (*loaded)->save(nullptr);
            ASSERT_TRUE(saved) << saved.error();
        }
        ASSERT_TRUE(m_remote->loadDataSet(record(0), nullptr));
        m_server.clearRequests();
    }
    void TearDown() override
    {
        m_open = true;
        m_server.notifyStateChanged();
        m_remote.reset();
        Network::LockReleases::process().waitForAll();
        Network::deinitManager();
    }

    DataDescriptor &record(std::size_t index) { return *m_remote->descriptors()[index]; }
    std::string relatedPath() const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(m_datasetIds[1]);
    }
    QString layerId() const { return m_remote->pixelwiseLayers()[0]->id(); }
    std::size_t requestsOf(const std::string &path) const
    {
        return m_server.requests("GET", path).size();
    }
    /// A runner as the tools' panels give one: the work runs on a worker with `progress` while
    /// this thread's event loop turns.
    static ProgressRunner runnerWith(Progress &progress)
    {
        return [&progress](const std::function<void(Progress &)> &work) {
            runOnWorkerAndWait("ToolRunner", [&] { work(progress); });
        };
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_datasetIds;
    std::unique_ptr<Project> m_remote;
    std::atomic<bool> m_open{false};
};

TEST_F(ServerRecordFiles, TheRunnerDownloadsTheImageAndLabelMapThatTheLoadTakes)
{
    const std::string image = relatedPath() + "/download";
    const std::string labels = relatedPath() + "/layers/" + layerId().toStdString() + "/download";
    Progress progress;
    std::size_t imagesInRunner = 0;
    std::size_t labelsInRunner = 0;
    const ProgressRunner runner = [&](const std::function<void(Progress &)> &work) {
        runnerWith(progress)(work);
        imagesInRunner = requestsOf(image);
        labelsInRunner = requestsOf(labels);
    };

    std::optional<DataSetFiles> files
        = readRecordFiles(runner, *m_remote, {&record(1), layerId(), true, "Loading related data"});
    ASSERT_TRUE(files);
    DataSet &current = *m_remote->currentDataSet();
    ASSERT_TRUE(record(0).addRelatedData({record(1).identifier(), std::nullopt}));
    current.loadRelatedImage(record(0).relatedData().front(), nullptr, &*files);

    EXPECT_EQ(imagesInRunner, 1u);
    EXPECT_EQ(labelsInRunner, 1u);
    EXPECT_EQ(requestsOf(image), 1u) << "the load downloaded the image again";
    ASSERT_TRUE(current.relatedImage());
    EXPECT_EQ(current.relatedImage()->mem(-1)->valueAt(2, 3, 1), 4321);
    EXPECT_EQ(current.relatedImage()->mem(-1)->valueAt(4, 4, 3), 4)
        << "a CT voxel holds its column";
    ASSERT_EQ(files->labelMaps.size(), 1u);
    EXPECT_EQ(files->labelMaps[0].layerId, layerId());
    ASSERT_TRUE(files->labelMaps[0].labelMap);
    EXPECT_EQ(files->labelMaps[0].labelMap->mem(-1)->valueAt(3, 2, 1), 1);
    EXPECT_EQ(files->labelMaps[0].labelMap->mem(-1)->valueAt(2, 2, 1), 0);
}

// The server holds the image's download; the user cancels the runner's progress meanwhile (from
// this thread's event loop): no files, and the label map is not asked for.
TEST_F(ServerRecordFiles, ACancelDuringTheDownloadGivesNoFiles)
{
    std::atomic<int> arrived{0};
    m_server.gate(
        "GET", relatedPath() + "/download",
        [this, &arrived](const HttpRequest &) -> std::optional<HttpReply> {
            ++arrived;
            if (!m_server.waitUntil([this] { return m_open.load(); }, std::chrono::seconds(10)))
                return HttpReply::json(R"({"detail":"Held too long"})", 503);
            return std::nullopt;
        });
    Progress progress;
    bool cancelledByEventLoop = false;
    QTimer canceller;
    canceller.setInterval(0);
    QObject::connect(&canceller, &QTimer::timeout, &canceller, [&] {
        if (arrived == 0)
            return;
        progress.setWasCanceled(true);
        cancelledByEventLoop = true;
        m_open = true;
        m_server.notifyStateChanged();
        canceller.stop();
    });
    canceller.start();

    const std::optional<DataSetFiles> files = readRecordFiles(
        runnerWith(progress), *m_remote, {&record(1), layerId(), true, "Loading related data"});

    EXPECT_TRUE(cancelledByEventLoop);
    EXPECT_FALSE(files) << "files were given although the user cancelled";
    EXPECT_EQ(requestsOf(relatedPath() + "/layers/" + layerId().toStdString() + "/download"), 0u);
}

}  // namespace
}  // namespace Quarvex::Testing
