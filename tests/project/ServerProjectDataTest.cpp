// The data of a server project against the fake annotation server: record edits, deletions,
// the loaded dataset's lock, label maps, annotations and thumbnails, imports, new projects and
// copies of local projects.
#include "LoadedProjectFixture.h"
#include "dataset/ProjectStorage.h"
#include "io/ImportEntry.h"
#include "network/DatasetEndpoints.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/ProjectImport.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace Quarvex::Testing {
namespace {

std::string nativeFile(const SharedImageSet &image)
{
    const auto buffer = IO::sharedImageSetToBuffer(image, nullptr);
    return std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size());
}

std::unique_ptr<SharedImageSet> readNativeFile(const std::string &bytes)
{
    return IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes), nullptr);
}

GeometricAnnotation landmark(uint64_t type, double x)
{
    GeometricAnnotation annotation;
    annotation.type = type;
    annotation.geometry = Eigen::Vector3d(x, 2.0, 3.0);
    return annotation;
}

/// Local projects to copy (from the fixture) and server projects on the fake server, the test
/// thread sending requests as the application's thread does.
class ServerProjectDataTest : public LoadedProjectFixture
{
protected:
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    void SetUp() override { Network::initManager(); }
    void TearDown() override
    {
        m_remote.reset();
        Network::deinitManager();
    }

    /// A server project with the label-map layer "Organs", the annotation layer "Marks", the
    /// bool tag "Reviewed" and `count` datasets with 3-frame images.
    void createServerProject(int count)
    {
        m_projectId = m_server.addProject(
            {{"name", "Server"},
             {"layers",
              {{{"name", "Organs"},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}},
               {{"name", "Marks"},
                {"type", 3},
                {"labels",
                 {{{"name", "Tip"}, {"type", 3}, {"color", "#f2c94c"}, {"geometry", 0}}}}}}},
             {"tags", {{{"name", "Reviewed"}, {"type_", 0}, {"color", "#27ae60"}}}}});
        for (int i = 0; i < count; ++i) {
            const int id = m_server.addDataset(
                m_projectId,
                {{"name", "scan " + std::to_string(i)},
                 {"meta_data",
                  {{"dimensions", {{"width", 8}, {"height", 6}, {"slices", 4}, {"channels", 1}}},
                   {"image_number", 3}}}},
                {}, false);
            m_server.setDatasetImage(m_projectId, id, nativeFile(*makeCt(3, 8, 6, 4)));
            m_ids.push_back(id);
        }
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
    }

    /// Applies the server's events the project has not seen yet, as the main window does.
    void applyEvents(Project &project)
    {
        const auto events
            = Network::queryProjectEvents(Filesystem::Url(project.settings().path.toStdString()),
                                          project.latestEventTimestamp(), false, *m_auth, nullptr);
        ASSERT_TRUE(events);
        for (const auto &event : *events)
            project.applyRemoteEvent(event.timestamp, event.object);
    }

    std::string layerPath(int dataset, const QString &layer) const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(dataset) + "/layers/" + layer.toStdString();
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_ids;
    std::unique_ptr<Project> m_remote;
};

TEST_F(ServerProjectDataTest, RecordEditsReachTheServerAndShowWhenItAnnouncesThem)
{
    createServerProject(1);
    DataDescriptor &record = *m_remote->descriptors().front();
    ASSERT_TRUE(record.requestNameChange("renamed"));
    ASSERT_TRUE(record.requestTagChange(0, TagValue::fromBool(true)));
    // The record follows the server: nothing changes before its events arrive.
    EXPECT_EQ(record.name(), "scan 0");
    applyEvents(*m_remote);
    EXPECT_EQ(record.name(), "renamed");
    bool ok = false;
    EXPECT_TRUE(record.tags().getTag(0, &ok).asBool());
    EXPECT_EQ(m_server.datasets(m_projectId).front()["name"], "renamed");

    // A licence stays with this client: nothing is sent.
    const std::size_t requests = m_server.requestCount();
    record.setDatasetLicenseId({});
    EXPECT_EQ(m_server.requestCount(), requests);

    // A refused edit leaves the record and says so.
    m_server.refuseDatasetEdits(403);
    LogCapture log;
    EXPECT_FALSE(record.requestReadOnlyChange(true));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'readonly'"));
    applyEvents(*m_remote);
    EXPECT_FALSE(record.readonly());
}

TEST_F(ServerProjectDataTest, DeletionsTheServerRefusesAreCountedAndStay)
{
    createServerProject(3);
    m_server.refuseDeletion(m_ids[1]);
    std::vector<DataDescriptor *> all;
    for (const auto &record : m_remote->descriptors())
        all.push_back(record.get());
    std::size_t refused = 0;
    EXPECT_TRUE(m_remote->deleteDescriptors(all, &refused));
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(m_server
                  .requests("DELETE", "/api/v1/projects/" + std::to_string(m_projectId)
                                          + "/datasets/" + std::to_string(m_ids[2]))
                  .size(),
              1u);
    // The records leave with the server's events; the refused one stays.
    EXPECT_EQ(m_remote->descriptors().size(), 3u);
    applyEvents(*m_remote);
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    EXPECT_EQ(m_remote->descriptors().front()->identifier(), QString::number(m_ids[1]));
}

TEST_F(ServerProjectDataTest, TheLoadedDatasetIsLockedPaintedSavedAndReleased)
{
    createServerProject(1);
    DataDescriptor &record = *m_remote->descriptors().front();
    auto loaded = m_remote->loadDataSet(record, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    const auto token = m_server.lockToken(m_projectId, m_ids[0]);
    ASSERT_TRUE(token && !token->empty());
    EXPECT_TRUE(dataSet.hasLock());

    paint(dataSet, 0, 1, 3);
    dataSet.geometricAnnotations(0)->add(2, landmark(0, 4.5));
    const auto saved = dataSet.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();

    // The server holds the painted label map, sent under the held lock, and the annotation.
    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    const auto uploads = m_server.requests("POST", layerPath(m_ids[0], organs));
    ASSERT_EQ(uploads.size(), 1u);
    const auto tokenPart = std::find_if(uploads[0].parts.begin(), uploads[0].parts.end(),
                                        [](const auto &part) { return part.name == "lock_token"; });
    ASSERT_NE(tokenPart, uploads[0].parts.end());
    EXPECT_EQ(tokenPart->content, *token);
    const auto stored = m_server.labelMap(m_projectId, m_ids[0], organs.toInt());
    ASSERT_TRUE(stored);
    const auto labelMap = readNativeFile(*stored);
    ASSERT_TRUE(labelMap);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(voxels(*labelMap, frame), voxels(*dataSet.pixelwise(0)->labelMap(), frame));
    EXPECT_EQ(voxels(*labelMap, 1)[std::size_t(1 * 6 * 8 + 2 * 8 + 3)], 1);
    const int marks = m_remote->geometricAnnotationLayers()[0]->id().toInt();
    const nlohmann::json annotations = m_server.annotations(m_projectId, m_ids[0], marks);
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0]["frame"], 2);
    EXPECT_EQ(annotations[0]["points"][0][0], 4.5);

    // Closing releases the lock; opening again reads what the server holds.
    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    EXPECT_FALSE(m_server.lockToken(m_projectId, m_ids[0]));
    applyEvents(*m_remote);
    EXPECT_TRUE(record.pixelwise(0)->hasData());
    auto again = m_remote->loadDataSet(record, nullptr);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(voxels(*(*again)->pixelwise(0)->labelMap(), 1), voxels(*labelMap, 1));
    EXPECT_EQ((*again)->geometricAnnotations(0)->data()[2].size(), 1u);
}

TEST_F(ServerProjectDataTest, AnUploadCutOffKeepsTheEditUnsavedAndOffersItAgain)
{
    createServerProject(1);
    DataDescriptor &record = *m_remote->descriptors().front();
    auto loaded = m_remote->loadDataSet(record, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    paint(dataSet, 0, 0, 5);
    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    // The server drops the connection in the middle of the first upload's answer, before it
    // stored anything; the user is asked, and retries.
    m_server.dropLayerUploads(1);
    std::thread release([&] {
        if (m_server.waitForStalledReplies(1))
            m_server.releaseStalls();
    });
    std::vector<std::string> asked;
    m_remote->setFailureCallback([&](std::string message) {
        asked.push_back(message);
        return std::make_tuple(ProjectContext::FailureAction::Retry, std::string());
    });
    const auto saved = dataSet.save(nullptr);
    release.join();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("could not be saved"), std::string::npos);
    const auto stored = m_server.labelMap(m_projectId, m_ids[0], organs.toInt());
    ASSERT_TRUE(stored);
    EXPECT_EQ(m_server.labelMapVersionCount(m_projectId, m_ids[0], organs.toInt()), 1);
    EXPECT_EQ(voxels(*readNativeFile(*stored), 0), voxels(*dataSet.pixelwise(0)->labelMap(), 0));
}

/// The local project the copies start from: tags "Reviewed" (id "2") and "Checked" (id "1"),
/// the label-map layers "liver" and "lesion", the annotation layer "marks", and the datasets
/// named, each with a painted "liver" label map and a landmark.
class ServerCopyTest : public ServerProjectDataTest
{
protected:
    void createLocalProject(const std::vector<QString> &names,
                            const std::string &folder = "project")
    {
        createProject(Flags<ProjectDataType>::fromInt(15), folder);
        TagType reviewed;
        reviewed.name = QStringLiteral("Reviewed");
        reviewed.id = QStringLiteral("2");
        reviewed.color = QColor(QStringLiteral("#27ae60"));
        TagType checked = reviewed;
        checked.name = QStringLiteral("Checked");
        checked.id = QStringLiteral("1");
        ASSERT_TRUE(m_project->tagSystem().defineNewTags({reviewed, checked}));
        for (const QString &name : names) {
            DataDescriptor *record = addDataset(name, makeCt(2, 8, 6, 4).get());
            auto loaded = m_project->loadDataSet(*record, nullptr);
            ASSERT_TRUE(loaded) << loaded.error();
            paint(**loaded, 0, 1, 2);
            (*loaded)->geometricAnnotations(0)->add(1, landmark(0, 1.5));
            ASSERT_TRUE((*loaded)->save(nullptr));
            m_project->unloadCurrentDataSet(nullptr);
            ASSERT_TRUE(record->requestTagChange(0, TagValue::fromBool(true)));
        }
    }

    Utils::Expected<Project::RemoteCopy, std::string>
    copy(const std::optional<std::set<QString>> &datasets = std::nullopt)
    {
        return m_project->copyToRemote(Filesystem::Url(m_server.baseUrl()), datasets, m_auth,
                                       nullptr);
    }
};

TEST_F(ServerCopyTest, ALocalProjectArrivesWithImagesLabelMapsAnnotationsAndTags)
{
    createLocalProject({"first", "second"});
    // The server numbers the new tags so that "Checked" gets the id "Reviewed" had locally.
    m_server.on("POST", "/api/v1/projects/?", [this](const HttpRequest &request) {
        nlohmann::json description = nlohmann::json::parse(request.body);
        description["tags"][0]["id"] = 1;
        description["tags"][1]["id"] = 3;
        return HttpReply::json(nlohmann::json{{"id", m_server.addProject(description)}}.dump(),
                               201);
    });
    auto copied = copy();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->warning, "");
    const int id = copied->project->settings().projectId();
    const std::vector<nlohmann::json> datasets = m_server.datasets(id);
    ASSERT_EQ(datasets.size(), 2u);
    const nlohmann::json description = m_server.projectDescription(id);
    EXPECT_EQ(description["name"], "Road");
    ASSERT_EQ(description["layers"].size(), 3u);
    // The Background is the server's own: only the label of value 1 is sent.
    EXPECT_EQ(description["layers"][0]["labels"].size(), 1u);
    const int liver = description["layers"][0]["id"];
    const int marks = description["layers"][2]["id"];
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const DataDescriptor &local = *m_project->descriptors()[i];
        const nlohmann::json &remote = datasets[i];
        EXPECT_EQ(QString::fromStdString(remote["name"].get<std::string>()), local.name());
        const int dataset = remote["id"];
        // Tags by position: "Reviewed" (true) under 1, "Checked" (false) under 3.
        for (const nlohmann::json &tag : remote["tags"])
            EXPECT_EQ(tag["value"], tag["id"] == 1) << tag.dump();
        const auto image = readNativeFile(*m_server.datasetImage(id, dataset));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), 2);
        const auto labelMap = readNativeFile(*m_server.labelMap(id, dataset, liver));
        const auto localLabelMap = local.pixelwise(0)->loadLabelMap(nullptr);
        ASSERT_TRUE(labelMap && localLabelMap && *localLabelMap);
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_EQ(voxels(*labelMap, frame), voxels(**localLabelMap, frame));
        const nlohmann::json annotations = m_server.annotations(id, dataset, marks);
        ASSERT_EQ(annotations.size(), 1u);
        EXPECT_EQ(annotations[0]["frame"], 1);
        EXPECT_EQ(annotations[0]["points"][0][0], 1.5);
        EXPECT_FALSE(m_server.lockToken(id, dataset)) << "no lock is left";
        EXPECT_TRUE(m_server.datasetThumbnail(id, dataset));
    }
}

TEST_F(ServerCopyTest, WhatFailsIsListedPerDatasetAndTheRestIsCopied)
{
    // Two datasets of one name whose label maps cannot be read, and one whose image is gone.
    createLocalProject({"scan", "scan", "lost"});
    for (std::size_t i = 0; i < 2; ++i) {
        QFile file(m_project->descriptors()[i]->pixelwise(0)->dataPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a label map");
    }
    QFile::remove(imagePath(*m_project->descriptors()[2]));
    LogCapture log;
    auto copied = copy();
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->warning, "Failed to upload 3 datasets. This usually caused by missing "
                               "datasets files. Check the log file for details.");
    EXPECT_EQ(m_server.datasets(copied->project->settings().projectId()).size(), 2u);
    const auto errors = log.entries();
    const auto listing = std::find_if(errors.begin(), errors.end(), [](const auto &entry) {
        return entry.text.find("Failed to upload the following datasets") != std::string::npos;
    });
    ASSERT_NE(listing, errors.end());
    EXPECT_NE(listing->text.find("- lost (Could not load image data.)\n"
                                 "- scan (Could not load labelmap for layer 0)\n"
                                 "- scan (Could not load labelmap for layer 0)\n"),
              std::string::npos)
        << listing->text;

    // One failure is named in the singular.
    createLocalProject({"only"}, "single");
    QFile file(m_project->descriptors()[0]->pixelwise(0)->dataPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    auto single = copy();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->warning, "Failed to upload 1 dataset. This usually caused by missing "
                               "datasets files. Check the log file for details.");
}

TEST_F(ServerCopyTest, CopiesThatCannotStartSayWhy)
{
    createLocalProject({});
    m_auth.reset();
    auto noLogin = copy();
    ASSERT_FALSE(noLogin);
    EXPECT_EQ(noLogin.error(),
              "Project was not copied because no valid authentication was provided.");
    m_auth = std::make_shared<Network::StaticAuthorizationProvider>();
    auto nowhere = m_project->copyToRemote(Filesystem::Url("http://127.0.0.1:1"), std::nullopt,
                                           m_auth, nullptr);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "Remote URL invalid or server unresponsive");
    m_server.reply("POST", "/api/v1/projects/?", HttpReply::json("{}", 201));
    auto noId = copy();
    ASSERT_FALSE(noId);
    EXPECT_EQ(noId.error(), "Unexpected answer from server");
    // An empty choice creates the project and sends no dataset.
    m_server.reply("POST", "/api/v1/projects/?",
                   HttpReply::json(R"({"detail":[{"loc":["body","name"],"msg":"taken"}]})", 422));
    auto refused = copy(std::set<QString>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Creating remote project failed (HTTP status 422)\nbody/name: taken");
}

TEST_F(ServerProjectDataTest, ARemoteImportWhoseLabelMapFailsStillCountsTheDataset)
{
    createServerProject(0);
    const QString folder = QString::fromStdString(m_dir.file("input"));
    QDir().mkpath(folder);
    const QString image = folder + "/ct.qvf";
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*makeCt(1, 8, 6, 4), image, true, nullptr));
    Import::Entry entry;
    entry.path = image;
    entry.labelMapPath = folder + "/missing-label.qvf";
    const auto result = m_remote->import({entry}, true, {}, nullptr);
    EXPECT_EQ(result.importedDatasets, 1u);
    EXPECT_EQ(result.failedLabelMaps, 1u);
    ASSERT_EQ(result.newIds.size(), 1u);
    const auto datasets = m_server.datasets(m_projectId);
    ASSERT_EQ(datasets.size(), 1u);
    EXPECT_EQ(std::to_string(int(datasets[0]["id"])), result.newIds[0]);
    // The record comes with the server's event.
    EXPECT_TRUE(m_remote->descriptors().empty());
    applyEvents(*m_remote);
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    EXPECT_EQ(m_remote->descriptors()[0]->name(), "ct");
}

TEST_F(ServerProjectDataTest, DatasetIdsAskForAnEscapedSeries)
{
    createServerProject(2);
    const auto ids = Network::getDatasetIds(Filesystem::Url(m_server.projectUrl(m_projectId)),
                                            std::string("1.2&x=y"), *m_auth);
    EXPECT_EQ(ids.size(), 2u);
    const auto asked
        = m_server.requests("GET", "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().query, "seriesInstanceUID=1.2%26x%3Dy");
    EXPECT_EQ(asked.back().param("seriesInstanceUID"), "1.2&x=y");
}

}  // namespace
}  // namespace Quarvex::Testing
