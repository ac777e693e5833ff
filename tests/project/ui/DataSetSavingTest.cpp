// Saving a server dataset behind the progress window: the upload runs on a worker, the question
// after a failed upload is asked on the GUI thread, and Retry takes the lock again.
#include "project/ui/DataSetSaving.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "support/SampleImages.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Quarvex::Testing {
namespace {

std::string nativeFile(const SharedImageSet &image)
{
    const auto buffer = IO::sharedImageSetToBuffer(image, nullptr);
    return std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size());
}

/// What the GUI thread did while the server held an upload; filled by a queued call.
struct WhileHeld
{
    std::mutex mutex;
    std::condition_variable answered;
    bool guiTurned = false;
    bool progressShown = false;
    bool turnedWhileHeld = false;  // the call ran before the request was let go
};

/// From the thread that holds a request: queues the call that notes whether the GUI thread
/// turns and shows the "Saving..." window, and waits for it. The wait ends by time (10 s) only
/// when the GUI thread itself waits for the request.
void noteTheGuiThreadWhileHeld(const std::shared_ptr<WhileHeld> &held)
{
    QMetaObject::invokeMethod(
        qApp,
        [held] {
            const std::lock_guard<std::mutex> lock(held->mutex);
            held->progressShown = windowShown(QStringLiteral("DataSetSaveDialog"));
            held->guiTurned = true;
            held->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(held->mutex);
    held->turnedWhileHeld = held->answered.wait_for(lock, std::chrono::seconds(10),
                                                    [&held] { return held->guiTurned; });
}

/// A server project with the label-map layer "Organs" and one dataset of a 3-frame image on the
/// fake server on 127.0.0.1, the dataset loaded (and locked) and painted; a window over which
/// the save shows its progress.
class DataSetSavingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        m_projectId = m_server.addProject(
            {{"name", "Server"},
             {"layers",
              {{{"name", "Organs"},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}}}},
             {"tags", nlohmann::json::array()}});
        m_datasetId = m_server.addDataset(
            m_projectId,
            {{"name", "scan"},
             {"meta_data",
              {{"dimensions", {{"width", 8}, {"height", 6}, {"slices", 4}, {"channels", 1}}},
               {"image_number", 3}}}},
            {}, false);
        m_server.setDatasetImage(m_projectId, m_datasetId, nativeFile(*makeCt(3, 8, 6, 4)));
        m_project = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        ASSERT_NE(m_project, nullptr);
        auto loaded = m_project->loadDataSet(*m_project->descriptors().front(), nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        m_dataSet = *loaded;
        ASSERT_TRUE(m_dataSet->hasLock());
        DataSet::PixelwiseData &layer = *m_dataSet->pixelwise(0);
        layer.labelMap()->get(1)->mem()->as<uint8_t>()->at(3, 2, 1) = 1;
        layer.refreshFlagsByHistogram(1);
        layer.incrementDataTimestamp();
        m_window.resize(400, 300);
        m_window.show();
    }
    void TearDown() override
    {
        m_server.releaseStalls();
        m_project.reset();
        // Closing the dataset releases its lock from the release worker: it reaches this test's
        // server, not a later test's.
        Network::LockReleases::process().waitForAll();
        Network::deinitManager();
    }

    std::size_t lockRequests() const
    {
        std::size_t count = 0;
        for (const HttpRequest &request : m_server.requests())
            if (request.method == "PUT" && request.path.find("/lock/") != std::string::npos)
                ++count;
        return count;
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    int m_datasetId = 0;
    std::unique_ptr<Project> m_project;
    DataSet *m_dataSet = nullptr;
    QWidget m_window;
};

// The lock lapsed while the dataset was open, and the server holds the first upload and then
// cuts it off. Meanwhile the window's thread turns behind the "Saving..." window; the failure
// is asked there; Retry takes the lock anew and the label map reaches the server under it.
TEST_F(DataSetSavingTest, AHeldUploadLeavesTheWindowTurningAndRetryRetakesTheLock)
{
    m_server.releaseLock(m_projectId, m_datasetId);
    m_server.dropLayerUploads(1);
    const std::size_t locksBefore = lockRequests();

    const std::thread::id guiThread = std::this_thread::get_id();
    std::vector<std::thread::id> askedOn;
    m_project->setFailureCallback([&askedOn](std::string) {
        askedOn.push_back(std::this_thread::get_id());
        return std::make_tuple(askedOn.size() == 1 ? ProjectContext::FailureAction::Retry
                                                   : ProjectContext::FailureAction::Discard,
                               std::string());
    });
    // Once the upload is held, a call queued to the window's thread notes what it finds there;
    // the upload is let go after it ran, or after 10 s when that thread does not turn.
    const auto held = std::make_shared<WhileHeld>();
    std::thread server([this, held] {
        if (!m_server.waitForStalledReplies(1))
            return;
        noteTheGuiThreadWhileHeld(held);
        m_server.releaseStalls();
    });

    const auto saved = UI::saveDataSetBehindProgress(*m_dataSet, &m_window);
    server.join();

    ASSERT_TRUE(saved) << saved.error();
    {
        const std::lock_guard<std::mutex> lock(held->mutex);
        EXPECT_TRUE(held->turnedWhileHeld) << "the window's thread waited for the upload";
        EXPECT_TRUE(held->progressShown);
    }
    EXPECT_EQ(askedOn, std::vector<std::thread::id>{guiThread});
    EXPECT_EQ(lockRequests(), locksBefore + 1) << "Retry takes the lock again";
    const auto token = m_server.lockToken(m_projectId, m_datasetId);
    ASSERT_TRUE(token);
    ASSERT_TRUE(m_dataSet->lockToken());
    EXPECT_EQ(*token, m_dataSet->lockToken()->token);
    const int organs = m_project->pixelwiseLayers()[0]->id().toInt();
    const auto stored = m_server.labelMap(m_projectId, m_datasetId, organs);
    ASSERT_TRUE(stored);
    const auto labelMap = IO::loadSharedImageSetFromBuffer(ByteBufferView(*stored), nullptr);
    ASSERT_TRUE(labelMap);
    EXPECT_EQ(voxels(*labelMap, 1), voxels(*m_dataSet->pixelwise(0)->labelMap(), 1));
    EXPECT_EQ(voxels(*labelMap, 1)[std::size_t(1 * 6 * 8 + 2 * 8 + 3)], 1);
}

// After a windowing change the save sends the dataset's thumbnail too, and from the worker: the
// server holds it while the window's thread turns behind the "Saving..." window.
TEST_F(DataSetSavingTest, AWindowingChangeSendsTheThumbnailFromTheWorker)
{
    const auto held = std::make_shared<WhileHeld>();
    const std::string thumbnailPath = "/api/v1/projects/" + std::to_string(m_projectId)
                                      + "/datasets/" + std::to_string(m_datasetId) + "/thumbnail";
    m_server.on("PUT", thumbnailPath, [held](const HttpRequest &) {
        noteTheGuiThreadWhileHeld(held);
        return HttpReply::json("{}");
    });
    m_dataSet->image()->components().get<DisplayOptions2d>()->setWindow(321.0);
    ASSERT_TRUE(m_dataSet->viewerSettingsChanged());
    int announced = 0;
    const auto announcing = m_project->signalThumbnailChanged.connect(
        [&announced](const DataDescriptor *) { ++announced; });

    const auto saved = UI::saveDataSetBehindProgress(*m_dataSet, &m_window);

    ASSERT_TRUE(saved) << saved.error();
    const auto sent = m_server.requests("PUT", thumbnailPath);
    ASSERT_EQ(sent.size(), 1u);
    {
        const std::lock_guard<std::mutex> lock(held->mutex);
        EXPECT_TRUE(held->turnedWhileHeld) << "the window's thread waited for the thumbnail";
        EXPECT_TRUE(held->progressShown);
    }
    EXPECT_FALSE(m_dataSet->viewerSettingsChanged());
    EXPECT_EQ(announced, 1);
    announcing->disconnect();
}

}  // namespace
}  // namespace Quarvex::Testing
