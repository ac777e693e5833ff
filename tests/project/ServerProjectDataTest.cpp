// The data of a server project against the fake annotation server: record edits, deletions,
// the loaded dataset's lock, label maps, annotations and thumbnails, imports, new projects and
// copies of local projects.
#include "LoadedProjectFixture.h"
#include "dataset/ProjectStorage.h"
#include "io/ImportEntry.h"
#include "io/ServerProjectStorage.h"
#include "network/DatasetEndpoints.h"
#include "network/LabelMapVersions.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "network/Upload.h"
#include "project/ProjectImport.h"
#include "project/RecordEdits.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/KilledChild.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <Eigen/Geometry>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace Quarvex::Testing {
namespace {

// The bytes are copied out by pointer and size rather than as a C string, so zero bytes inside the
// binary file survive. The fake server stores dataset images in this form, and readNativeFile
// turns such a string back into an image set.
std::string nativeFile(const SharedImageSet &image)
{
    const auto buffer = IO::sharedImageSetToBuffer(image, nullptr);
    return std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size());
}

// The way back from nativeFile, used on what the server stored, so that tests compare decoded
// voxels and matrices and not the encoded bytes.
std::unique_ptr<SharedImageSet> readNativeFile(const std::string &bytes)
{
    return IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes), nullptr);
}

// The second and third coordinates are fixed at 2 and 3; only x varies, and the tests recognise
// their landmark by it in points[0][0] of the server's JSON.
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
    // The test framework calls this once per test suite, and ServerCopyTest inherits it, so a run
    // of both suites comes here twice. The once flag keeps curl's global initialisation to a
    // single call per process, made before the first test sends anything.
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    // No server project is made here, because the tests need different dataset counts and
    // revisions; those that need one call createServerProject themselves, after the network
    // manager is up.
    void SetUp() override { Network::initManager(); }
    void TearDown() override
    {
        // The project goes before the network manager: destroying a project whose dataset is still
        // loaded sends the release of its lock, which belongs to the time when the network is
        // still up.
        m_remote.reset();
        Network::deinitManager();
    }

    /// A server project with the label-map layer "Organs", the annotation layer "Marks", the
    /// bool tag "Reviewed" and `count` datasets with 3-frame images, at `revision`.
    void createServerProject(int count, int revision = 0)
    {
        // The order of the layers matters to the tests: "Organs" becomes pixelwiseLayers()[0] and
        // "Marks" geometricAnnotationLayers()[0], and "Reviewed" is tag 0. The one label, "Lung",
        // has the value 1, which is also the value expected in the painted voxels.
        m_projectId = m_server.addProject(
            {{"name", "Server"},
             {"revision", revision},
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
            // The dimensions and the image number given here repeat those of the image stored
            // below, 8 x 6 x 4 voxels in 3 frames. Change both together, or the record describes
            // another image than the one that loads.
            const int id = m_server.addDataset(
                m_projectId,
                {{"name", "scan " + std::to_string(i)},
                 {"meta_data",
                  {{"dimensions", {{"width", 8}, {"height", 6}, {"slices", 4}, {"channels", 1}}},
                   {"image_number", 3}}}},
                {}, false);
            m_server.setDatasetImage(m_projectId, id, nativeFile(*makeCt(3, 8, 6, 4)));
            // Kept in creation order, so m_ids[1] is the server's id of "scan 1".
            m_ids.push_back(id);
        }
        // Loaded last, so that the project starts out with the datasets just added. One added
        // after this point shows up through applyEvents or by loading the project again, as the
        // tests that begin with no datasets do.
        m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
    }

    /// Applies the server's events the project has not seen yet, as the main window does.
    void applyEvents(Project &project)
    {
        // Asks for events from the project's own latest timestamp on, so a second call brings what
        // happened since the first. The path in the project's settings serves as the server
        // address.
        const auto events
            = Network::queryProjectEvents(Filesystem::Url(project.settings().path.toStdString()),
                                          project.latestEventTimestamp(), false, *m_auth, nullptr);
        // A fatal assertion leaves this helper but not the test that called it: after a failed
        // query the test is marked as failed and goes on with the records as they were.
        ASSERT_TRUE(events);
        for (const auto &event : *events)
            project.applyRemoteEvent(event.timestamp, event.object);
    }

    // Gives the path without scheme and host, the form in which the fake server records requests
    // and takes canned replies. For a request of its own, a test passes it through m_server.url().
    std::string layerPath(int dataset, const QString &layer) const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(dataset) + "/layers/" + layer.toStdString();
    }

    // Declared before m_remote and therefore destroyed after it, so a project still alive at the
    // end of a test has its server to talk to.
    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_ids;
    // Empty until createServerProject or the test itself loads it. The copy tests leave it empty
    // and work on the fixture's m_project instead.
    std::unique_ptr<Project> m_remote;
};

TEST_F(ServerProjectDataTest, RecordEditsReachTheServerAndShowWhenItAnnouncesThem)
{
    createServerProject(1);
    DataDescriptor &record = *m_remote->descriptors().front();
    // Both calls return true once the server has accepted the edit; that says nothing about the
    // local record, which still has its old name until the events are applied.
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
    // The request count taken just before is compared with the one after, so any request at all
    // would fail the test, not just a dataset edit.
    record.setDatasetLicenseId({});
    EXPECT_EQ(m_server.requestCount(), requests);

    // A refused edit leaves the record and says so.
    m_server.refuseDatasetEdits(403);
    LogCapture log;
    EXPECT_FALSE(record.requestReadOnlyChange(true));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'readonly'"));
    // Applied once more after the refusal, to show that the server announced no change either: the
    // record would otherwise turn read-only here.
    applyEvents(*m_remote);
    EXPECT_FALSE(record.readonly());
}

// Edits sent from the queue's worker reach the server in the order they were made, also when
// the queue goes right after them; the record follows the server's announcements.
TEST_F(ServerProjectDataTest, QueuedRecordEditsReachTheServerInTheirOrder)
{
    createServerProject(1);
    DataDescriptor &record = *m_remote->descriptors().front();
    {
        // The block ends the queue before the server is asked. Its destructor has to send what is
        // still waiting, since the next line reads the server's state without any other wait.
        RecordEdits edits;
        edits.setComments(record, "first");
        edits.setTag(record, 0, TagValue::fromBool(true));
        edits.setReadOnly(record, true);
        // A second edit of the same field makes the order visible: if the two comment edits
        // changed places, the server would end up with "first". It also follows the read-only
        // edit, so the server has to accept a comment on a dataset that is already read-only.
        edits.setComments(record, "second");
    }
    EXPECT_EQ(m_server.datasets(m_projectId).front()["comments"], "second");
    EXPECT_EQ(record.comments(), "") << "the record follows the server's announcement";
    applyEvents(*m_remote);
    EXPECT_EQ(record.comments(), "second");
    EXPECT_TRUE(record.readonly());
    bool ok = false;
    EXPECT_TRUE(record.tags().getTag(0, &ok).asBool());
}

TEST_F(ServerProjectDataTest, DeletionsTheServerRefusesAreCountedAndStay)
{
    createServerProject(3);
    // The refused dataset is the middle one of three, so the request for the third shows that a
    // refusal does not stop the deletions after it.
    m_server.refuseDeletion(m_ids[1]);
    std::vector<DataDescriptor *> all;
    // Plain pointers to records that the project holds. They serve for the call below and may
    // dangle once applyEvents has removed the deleted records.
    for (const auto &record : m_remote->descriptors())
        all.push_back(record.get());
    std::size_t refused = 0;
    // The call returns true although one deletion was refused; refusals are reported through the
    // counter alone, so a caller that wants to tell the user has to pass it.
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
    // The token is read from the server and not from the data set, so that the later comparison
    // with the upload's lock_token field checks the client against what the server holds.
    const auto token = m_server.lockToken(m_projectId, m_ids[0]);
    ASSERT_TRUE(token && !token->empty());
    EXPECT_TRUE(dataSet.hasLock());

    paint(dataSet, 0, 1, 3);
    // The label map is painted in frame 1 and the landmark put into frame 2, so a mix-up of the
    // two frame numbers would show in the checks below.
    dataSet.geometricAnnotations(0)->add(2, landmark(0, 4.5));
    const auto saved = dataSet.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();

    // The server holds the painted label map, sent under the held lock, and the annotation.
    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    const auto uploads = m_server.requests("POST", layerPath(m_ids[0], organs));
    // Exactly one upload is expected for the layer: a single save must not send the same label map
    // twice.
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
    // The voxels lie with x running fastest, then y, then z. In a frame 8 wide and 6 high, x 3, y
    // 2, z 1 is at 1 * 6 * 8 + 2 * 8 + 3 = 67. This pins the painted voxel down on its own, where
    // the loop above would also pass if both sides were empty.
    EXPECT_EQ(voxels(*labelMap, 1)[std::size_t(1 * 6 * 8 + 2 * 8 + 3)], 1);
    const int marks = m_remote->geometricAnnotationLayers()[0]->id().toInt();
    const nlohmann::json annotations = m_server.annotations(m_projectId, m_ids[0], marks);
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0]["frame"], 2);
    EXPECT_EQ(annotations[0]["points"][0][0], 4.5);

    // Closing releases the lock; opening again reads what the server holds.
    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    // The release goes out from the lock-release worker.
    Network::LockReleases::process().waitForAll();
    // This check depends on the wait above it: unloading returns before the release has reached
    // the server, so without the wait the token could still be there.
    EXPECT_FALSE(m_server.lockToken(m_projectId, m_ids[0]));
    // The record learns from the server's events that its layer has data now. The save did not go
    // through the record, so hasData is checked after them.
    applyEvents(*m_remote);
    EXPECT_TRUE(record.pixelwise(0)->hasData());
    auto again = m_remote->loadDataSet(record, nullptr);
    ASSERT_TRUE(again) << again.error();
    // Compares with the label map decoded from the server earlier, not with the closed data set,
    // so the reopened one has to come from the server's copy.
    EXPECT_EQ(voxels(*(*again)->pixelwise(0)->labelMap(), 1), voxels(*labelMap, 1));
    EXPECT_EQ((*again)->geometricAnnotations(0)->data()[2].size(), 1u);
}

TEST_F(ServerProjectDataTest, ASavedVolumeArrivesOnItsImagesGridWithItsExactValuesAndPoints)
{
    // One CT-sized volume, tilted and moved as scanners store them, with thick slices.
    createServerProject(0);
    // Eigen applies the right factor first: a turn of 0.35 radians about a slanted axis, then the
    // shift. No axis of the volume lines up with the world axes, so a matrix that lost its
    // rotation or had two axes swapped could not pass.
    const Eigen::Affine3d pose = Eigen::Translation3d(-118.25, 36.5, 71.0)
                                 * Eigen::AngleAxisd(0.35, Eigen::Vector3d(1, 2, 3).normalized());
    // 256 x 224 x 96 are 5,505,024 voxels, about 11 MB at two bytes each. The voxels stay zero,
    // because the test looks at the grid, the labels and the point, not at the image values.
    ImageDescriptor d(PixelType::Int16, 256, 224, 96);
    d.setSpacing(Eigen::Vector3d(0.68, 0.68, 2.5), true);
    SharedImageSet volume(
        std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(d), pose.matrix()));
    const int id = m_server.addDataset(
        m_projectId,
        {{"name", "volume"},
         {"meta_data",
          {{"dimensions", {{"width", 256}, {"height", 224}, {"slices", 96}, {"channels", 1}}},
           {"image_number", 1}}}},
        {}, false);
    m_server.setDatasetImage(m_projectId, id, nativeFile(volume));
    // The project that createServerProject loaded was still without datasets; loading it again
    // brings in the one just added without going through events.
    m_remote = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
    ASSERT_EQ(m_remote->descriptors().size(), 1u);
    auto loaded = m_remote->loadDataSet(*m_remote->descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;

    auto labels = Seg::createCompatibleLabelMap(*dataSet.image());
    // This local variable hides the helper function of the same name, which is why the comparison
    // further down calls Testing::voxels with its namespace.
    auto &voxels = *labels->get()->mem()->as<uint8_t>();
    // Sets 3 of any 11 neighbouring voxels along x, because 7 and 11 have no common factor. In the
    // first row, x 0 gives 0 and is set, x 1 gives 7 and is not, x 5 gives 35 % 11 = 2 and is set.
    // The different factors for y and z make shifted rows or swapped slices differ.
    for (int z = 0; z < 96; ++z)
        for (int y = 0; y < 224; ++y)
            for (int x = 0; x < 256; ++x)
                if ((x * 7 + y * 3 + z * 5) % 11 < 3)
                    voxels.at(x, y, z) = 1;
    // The label map was made from the image that came from the server, so its grid has already
    // been through one file round trip before it is saved in turn.
    ASSERT_TRUE(dataSet.pixelwise(0)->setLabels(*labels));
    // A point that no short decimal writes exactly.
    const Eigen::Vector3d odd(-118.123456789012345, 36.1 + 1e-12, 1.0 / 3.0);
    GeometricAnnotation tip;
    tip.type = 0;
    tip.geometry = odd;
    dataSet.geometricAnnotations(0)->add(0, tip);
    const auto saved = dataSet.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();

    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    const auto stored = m_server.labelMap(m_projectId, id, organs.toInt());
    ASSERT_TRUE(stored);
    const auto arrived = readNativeFile(*stored);
    ASSERT_TRUE(arrived);
    ASSERT_EQ(arrived->size(), 1);
    EXPECT_TRUE(Testing::voxels(*arrived, 0) == Testing::voxels(*labels, 0));
    // isApprox measures the difference relative to the norm of the matrices. That norm is about
    // 143 here, mostly from the shift, so the allowed difference is about 1.4e-10.
    EXPECT_TRUE(arrived->get()->matrix().isApprox(pose.matrix(), 1e-12))
        << arrived->get()->matrix();
    EXPECT_LT((arrived->get()->descriptor().spacing - d.spacing).norm(), 1e-9);
    const int marks = m_remote->geometricAnnotationLayers()[0]->id().toInt();
    const nlohmann::json annotations = m_server.annotations(m_projectId, id, marks);
    ASSERT_EQ(annotations.size(), 1u);
    // Compared with plain equality and no tolerance: each coordinate has to be written with enough
    // digits to read back as the same double. One third, for example, needs far more than the six
    // digits of default stream output.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(annotations[0]["points"][0][axis].get<double>(), odd[axis]) << axis;
    ASSERT_TRUE(m_remote->unloadCurrentDataSet(nullptr));
    Network::LockReleases::process().waitForAll();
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
    // save() blocks the test's own thread while the server stalls its answer, so another thread
    // has to wait for the stall and let it go.
    std::thread release([&] {
        if (m_server.waitForStalledReplies(1))
            m_server.releaseStalls();
    });
    std::vector<std::string> asked;
    // The returned action decides what the save does next. With Retry the upload is sent again,
    // and since the server drops just one, the second attempt goes through and the user is asked a
    // single time.
    m_remote->setFailureCallback([&](std::string message) {
        asked.push_back(message);
        return std::make_tuple(ProjectContext::FailureAction::Retry, std::string());
    });
    const auto saved = dataSet.save(nullptr);
    // Joined before the first assertion after the save: a fatal assertion returns from the test,
    // and destroying a thread that is still joinable ends the whole process.
    release.join();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("could not be saved"), std::string::npos);
    const auto stored = m_server.labelMap(m_projectId, m_ids[0], organs.toInt());
    ASSERT_TRUE(stored);
    // One version and not two: the upload that was cut off left nothing behind, and the retry
    // stored the label map.
    EXPECT_EQ(m_server.labelMapVersionCount(m_projectId, m_ids[0], organs.toInt()), 1);
    EXPECT_EQ(voxels(*readNativeFile(*stored), 0), voxels(*dataSet.pixelwise(0)->labelMap(), 0));
}

// When the server does not take a save, the user is asked with the server's address as a link
// (the "Could not save" box shows the text as it is). The address is escaped in that text, and
// only a web address becomes a link.
TEST_F(ServerProjectDataTest, AFailedSaveNamesTheServerWithALink)
{
    createServerProject(1);
    auto loaded = m_remote->loadDataSet(*m_remote->descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    paint(dataSet, 0, 1, 3);
    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    m_server.reply("POST", layerPath(m_ids[0], organs),
                   HttpReply::json(R"({"detail":"unavailable"})", 503));
    std::vector<std::string> asked;
    // With Discard the save gives up after the first question, so it returns false and the message
    // is recorded once.
    m_remote->setFailureCallback([&](std::string message) {
        asked.push_back(message);
        return std::make_tuple(ProjectContext::FailureAction::Discard, std::string());
    });
    EXPECT_FALSE(dataSet.save(nullptr));
    ASSERT_EQ(asked.size(), 1u);
    const std::string address = m_server.projectUrl(m_projectId);
    EXPECT_EQ(asked[0], "The layers could not be saved. Please check that a connection to the "
                        "server at <a style=\"color:#29abe2;\" href=\""
                            + address + "\">" + address
                            + "</a> can still be established. If the problem persist, the layers "
                              "can also be exported and imported later with the 'Import' "
                              "action. Discarding the changes will reset all layers to the last "
                              "saved version!");

    const IO::ServerProjectStorage storage;
    // The storage is asked directly, since the fake server's own address has no characters to
    // escape. Ampersand, angle brackets and the quote become entities in both places where the
    // address appears; an unescaped quote would end the href attribute early.
    EXPECT_EQ(
        storage.saveFailureHint(QStringLiteral("https://srv.example/p?a=1&b=<i>\"")).toStdString(),
        " Please check that a connection to the server at <a style=\"color:#29abe2;\" "
        "href=\"https://srv.example/p?a=1&amp;b=&lt;i&gt;&quot;\">"
        "https://srv.example/p?a=1&amp;b=&lt;i&gt;&quot;</a> can still be established.");
    // An address with another scheme is still escaped, but appears as plain text without a link
    // around it.
    EXPECT_EQ(storage.saveFailureHint(QStringLiteral("javascript:alert(1)&<b>")).toStdString(),
              " Please check that a connection to the server at javascript:alert(1)&amp;&lt;b&gt; "
              "can still be established.");
}

/// The local project the copies start from: tags "Reviewed" (id "2") and "Checked" (id "1"),
/// the label-map layers "liver" and "lesion", the annotation layer "marks", and the datasets
/// named, each with a painted "liver" label map and a landmark.
class ServerCopyTest : public ServerProjectDataTest
{
protected:
    // Each dataset is loaded, painted in frame 1, given a landmark in the same frame, saved and
    // closed before the next is added. An assertion that fails here ends the helper but not the
    // calling test.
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
        // The tags' ids run against their positions: "Reviewed" is at position 0 with id "2",
        // "Checked" at position 1 with id "1". Copying by position and copying by id therefore
        // give different results.
        ASSERT_TRUE(m_project->tagSystem().defineNewTags({reviewed, checked}));
        for (const QString &name : names) {
            DataDescriptor *record = addDataset(name, makeCt(2, 8, 6, 4).get());
            auto loaded = m_project->loadDataSet(*record, nullptr);
            ASSERT_TRUE(loaded) << loaded.error();
            paint(**loaded, 0, 1, 2);
            (*loaded)->geometricAnnotations(0)->add(1, landmark(0, 1.5));
            ASSERT_TRUE((*loaded)->save(nullptr));
            m_project->unloadCurrentDataSet(nullptr);
            // Index 0 is the position of "Reviewed". "Checked" is not set, and the copy is
            // expected to carry it as false.
            ASSERT_TRUE(record->requestTagChange(0, TagValue::fromBool(true)));
        }
    }

    // Without an argument every dataset is copied; a set limits the copy to the ids in it. The
    // login is taken from m_auth at the time of the call, so a test can change or clear it between
    // two copies.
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
        // This handler stands in for the server's own route, so it has to create the project
        // itself. "Reviewed" goes from local id 2 to 1 and "Checked" from 1 to 3. A copy that
        // matched tags by id would put the false of "Checked" on the server's tag 1, where the
        // loop below expects true.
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
    // The layers arrive in local order, label maps first: "liver" is 0, "lesion" 1 and "marks" 2.
    // Their ids are read from the description because the server assigns them.
    const int liver = description["layers"][0]["id"];
    const int marks = description["layers"][2]["id"];
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Pairing by index relies on the datasets being uploaded in the order of the local
        // records; the name check right after would reveal a swap.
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
        // The local result has two layers to check, whether loading succeeded and whether it gave
        // a label map at all; both are needed before the double dereference in the loop.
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
    // Both broken datasets are called "scan", so the listing has to show two equal lines; one that
    // collected failures by name alone would lose one.
    for (std::size_t i = 0; i < 2; ++i) {
        QFile file(m_project->descriptors()[i]->pixelwise(0)->dataPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a label map");
    }
    QFile::remove(imagePath(*m_project->descriptors()[2]));
    LogCapture log;
    auto copied = copy();
    ASSERT_TRUE(copied) << copied.error();
    // Three datasets failed, yet two exist on the server: one whose label map cannot be read is
    // still created with its image and counted as failed, while the one without an image is not
    // created.
    EXPECT_EQ(copied->warning, "Failed to upload 3 datasets. This usually caused by missing "
                               "datasets files. Check the log file for details.");
    EXPECT_EQ(m_server.datasets(copied->project->settings().projectId()).size(), 2u);
    const auto errors = log.entries();
    const auto listing = std::find_if(errors.begin(), errors.end(), [](const auto &entry) {
        return entry.text.find("Failed to upload the following datasets") != std::string::npos;
    });
    ASSERT_NE(listing, errors.end());
    // The expected text has "lost" first although it was added last, so the order of the listing
    // is not the order of the upload.
    EXPECT_NE(listing->text.find("- lost (Could not load image data.)\n"
                                 "- scan (Could not load labelmap for layer 0)\n"
                                 "- scan (Could not load labelmap for layer 0)\n"),
              std::string::npos)
        << listing->text;

    // One failure is named in the singular.
    createLocalProject({"only"}, "single");
    QFile file(m_project->descriptors()[0]->pixelwise(0)->dataPath());
    // Opening with Truncate and closing at once leaves a file of zero bytes, so an empty label-map
    // file has to count as a failure just like one with wrong content.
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
    // copy() now passes a null provider, and the error has to come back as a result and not as a
    // crash. A new provider is set afterwards, because the remaining cases need to get past this
    // check.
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
    // The status says created, but the body has no id, so the client cannot address the new
    // project and has to report an error in spite of the 201.
    m_server.reply("POST", "/api/v1/projects/?", HttpReply::json("{}", 201));
    auto noId = copy();
    ASSERT_FALSE(noId);
    EXPECT_EQ(noId.error(), "Unexpected answer from server");
    // An empty choice creates the project and sends no dataset.
    m_server.reply("POST", "/api/v1/projects/?",
                   HttpReply::json(R"({"detail":[{"loc":["body","name"],"msg":"taken"}]})", 422));
    auto refused = copy(std::set<QString>());
    ASSERT_FALSE(refused);
    // The location parts of the server's detail are joined with a slash and followed by the
    // message: "body" and "name" with "taken" become "body/name: taken".
    EXPECT_EQ(refused.error(),
              "Creating remote project failed (HTTP status 422)\nbody/name: taken");
}

// The server takes layer data only with the fields its contract names: what the client sends
// passes, and a wrong field is refused and stores nothing.
TEST_F(ServerProjectDataTest, LayerUploadsAndVersionNamesFollowTheServersContract)
{
    createServerProject(1);
    auto loaded = m_remote->loadDataSet(*m_remote->descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    paint(dataSet, 0, 1, 3);
    const auto saved = dataSet.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();
    const QString organs = m_remote->pixelwiseLayers()[0]->id();
    ASSERT_EQ(m_server.labelMapVersionCount(m_projectId, m_ids[0], organs.toInt()), 1);
    const auto upload = m_server.requests("POST", layerPath(m_ids[0], organs)).back();
    // The fields of an accepted upload are kept by name, so the requests below can reuse its real
    // file content and differ from a valid one in the listed fields alone.
    std::map<std::string, std::string> sent;
    for (const HttpRequestPart &part : upload.parts)
        sent[part.name] = part.content;
    EXPECT_EQ(sent["is_empty"], "false");
    EXPECT_EQ(sent["project_revision"], std::to_string(m_remote->settings().revision));

    const Filesystem::Url layer(m_server.url(layerPath(m_ids[0], organs)));
    // The data set stays loaded, so this token is still valid. With a stale one, the refusals
    // below could come from the lock and prove nothing about the fields.
    const std::string token = dataSet.lockToken()->token;
    const struct
    {
        const char *name;
        // The fields added to the file and the token. A case leaves a field out to test that it is
        // required; 4294967296 is 2 to the 32nd, one more than 32 bits can hold.
        std::vector<std::pair<std::string, std::string>> fields;
    } refused[] = {
        {"is_empty is no boolean", {{"is_empty", "yes"}, {"project_revision", "0"}}},
        {"is_empty missing", {{"project_revision", "0"}}},
        {"revision is no integer", {{"is_empty", "false"}, {"project_revision", "1.5"}}},
        {"revision beyond 32 bits", {{"is_empty", "false"}, {"project_revision", "4294967296"}}},
        {"revision missing", {{"is_empty", "false"}}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<Network::FormPart> parts{
            Network::formPart("file", QByteArray::fromStdString(sent["file"]),
                              "application/octet-stream", "bob.qvf"),
            Network::formPart("lock_token", QByteArray::fromStdString(token))};
        for (const auto &[name, value] : c.fields)
            parts.push_back(Network::formPart(name, QByteArray::fromStdString(value)));
        const Network::Response response = Network::sendForm(
            layer, m_auth.get(), Network::RequestType::Post, parts, true, nullptr);
        EXPECT_EQ(response.status, 422);
        // Still the one version of the save above: a refused upload must not store the file it
        // carried.
        EXPECT_EQ(m_server.labelMapVersionCount(m_projectId, m_ids[0], organs.toInt()), 1);
    }

    // A version's name goes out as JSON, quotes and backslashes included; anything else is
    // refused.
    const QString name = QStringLiteral("checked \"twice\" \\ by ana");
    EXPECT_TRUE(Network::updateLabelMapName(layer, 1, name, *m_auth));
    const auto versions = Network::getLabelMapVersions(layer, *m_auth);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].name, name);
    // The string inside is not closed, so the body is no valid JSON. It is sent as a raw request,
    // since updateLabelMapName writes correct JSON.
    const QByteArray broken("{\"name\": \"unclosed}");
    EXPECT_EQ(Network::blockingRequest(Filesystem::Url(layer.string() + "?version=1"), *m_auth,
                                       Network::RequestType::Put, Network::ContentType::Json,
                                       Network::bodyView(broken), false, nullptr)
                  .status,
              422);
    EXPECT_FALSE(Network::updateLabelMapName(layer, 2, name, *m_auth)) << "no second version";
}

// Each label-map upload carries the project's revision as the server gave it, and says whether
// the label map holds anything: one erased to nothing is sent as empty.
TEST_F(ServerProjectDataTest, UploadsCarryTheRevisionAndSayWhenTheLabelMapIsEmpty)
{
    // A negative revision shows that the number is passed on as it came, with its sign, and not
    // replaced by zero or a default.
    createServerProject(1, -3);
    auto loaded = m_remote->loadDataSet(*m_remote->descriptors().front(), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    paint(dataSet, 0, 1, 3);
    ASSERT_TRUE(dataSet.save(nullptr));
    DataSet::PixelwiseData &organs = *dataSet.pixelwise(0);
    // Clears voxel x 3, y 2, z 1 of frame 1, the one that paint set, which leaves the whole label
    // map at zero. The write goes straight to memory past the layer, so the test updates the flags
    // of that frame and the data timestamp itself before it saves, as the save loop child does.
    organs.labelMap()->get(1)->mem()->as<uint8_t>()->at(3, 2, 1) = 0;
    organs.refreshFlagsByHistogram(1);
    organs.incrementDataTimestamp();
    ASSERT_TRUE(dataSet.save(nullptr));

    const QString layer = m_remote->pixelwiseLayers()[0]->id();
    const auto uploads = m_server.requests("POST", layerPath(m_ids[0], layer));
    ASSERT_EQ(uploads.size(), 2u);
    // Returns a marker for a field that was not sent, so that a missing field and an empty one
    // look different in a failure message.
    const auto field = [](const HttpRequest &upload, const std::string &name) {
        for (const HttpRequestPart &part : upload.parts)
            if (part.name == name)
                return part.content;
        return std::string("(none)");
    };
    EXPECT_EQ(field(uploads[0], "is_empty"), "false");
    EXPECT_EQ(field(uploads[1], "is_empty"), "true");
    EXPECT_EQ(field(uploads[0], "project_revision"), "-3");
    EXPECT_EQ(field(uploads[1], "project_revision"), "-3");
    // The empty label map is stored as a second version; it does not replace or remove the first.
    EXPECT_EQ(m_server.labelMapVersionCount(m_projectId, m_ids[0], layer.toInt()), 2);
}

TEST_F(ServerProjectDataTest, NewServerProjectsAreCreatedOrRefusedWithTheReason)
{
    // For a project yet to be created, the path in the settings holds the server's address. Errors
    // come out as exceptions, which the loop below catches.
    const auto create = [&](const QString &name, const std::string &server) {
        Project::Settings settings;
        settings.name = name;
        settings.path = QString::fromStdString(server);
        return Project::createNewRemoteProject(settings, {}, {}, {}, m_auth);
    };
    std::string deadServer;
    {
        // The server is started just to obtain a port and is gone at the end of the block, so a
        // connection to its address finds no listener.
        LoopbackHttpServer gone;
        deadServer = gone.baseUrl();
    }
    const struct
    {
        const char *name;
        QString projectName;
        // Sets up the case's server before the request; an empty function leaves the server as it
        // is, and the loop checks for that before calling.
        std::function<void(FakeAnnotationServer &)> prepare;
        bool reachable;
        std::string error;
        std::size_t projectsLeft;
    } cases[] = {
        {"empty name", "", {}, true, "Invalid project name", 0},
        {"no server",
         "Lungs",
         {},
         false,
         "Creating remote project failed (Could not connect to 127.0.0.1)",
         0},
        {"refused with details", "Lungs",
         [](FakeAnnotationServer &server) {
             server.reply(
                 "POST", "/api/v1/projects/?",
                 HttpReply::json(R"({"detail":[{"loc":["body","name"],"msg":"taken"}]})", 422));
         },
         true, "Creating remote project failed (HTTP status 422)\nbody/name: taken", 0},
        {"not logged in", "Lungs",
         [](FakeAnnotationServer &server) { server.requireToken("t0ken"); }, true,
         "Creating remote project failed (HTTP status 401)\nNot authenticated", 0},
        {"answer without id", "Lungs",
         [](FakeAnnotationServer &server) {
             server.reply("POST", "/api/v1/projects/?", HttpReply::json("{}", 201));
         },
         true, "Unexpected answer from server", 0},
        {"answer that is no JSON", "Lungs",
         [](FakeAnnotationServer &server) {
             server.reply("POST", "/api/v1/projects/?", HttpReply::text("<html>", 201));
         },
         true, "Unexpected answer from server", 0},
        {"created but not readable", "Lungs",
         [](FakeAnnotationServer &server) {
             // The path names project 1 because each case has a fresh server and this is the first
             // project on it. Creation succeeds and just the reading afterwards fails, which is
             // why one project is left.
             server.reply("GET", "/api/v1/projects/1/?", HttpReply::json("{}", 500));
         },
         true, "Could not retrieve project data", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps canned replies, token demands and project counts from
        // reaching the next case.
        FakeAnnotationServer server;
        if (c.prepare)
            c.prepare(server);
        try {
            create(c.projectName, c.reachable ? server.baseUrl() : deadServer);
            // Reached only when create() did not throw, so a call that succeeds against
            // expectation is reported and not passed over.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        EXPECT_EQ(server.projectIds().size(), c.projectsLeft) << "a created project stays";
        if (c.projectName.isEmpty()) {
            // The name is checked before anything goes out, so the server sees no request at all.
            EXPECT_EQ(server.requestCount(), 0u) << "nothing is sent";
        }
    }

    // Quotes and backslashes in the name reach the server as they are.
    FakeAnnotationServer server;
    const QString quoted = QStringLiteral("Lungs \"2024\" \\ review");
    auto created = create(quoted, server.baseUrl());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->settings().name, quoted);
    EXPECT_EQ(server.projectDescription(server.projectIds().front())["name"], quoted.toStdString());
}

// The child side of the lock test: a client that opens the dataset, keeps its lock alive for
// longer than the server's lock lifetime, and is then killed without releasing it. Without the
// variables it is skipped.
TEST_F(ServerProjectDataTest, LockHolderChild)
{
    const char *address = std::getenv("QVX_LOCK_PROJECT");
    const char *pipe = std::getenv("QVX_LOCK_PIPE");
    if (!address || !pipe)
        GTEST_SKIP() << "runs only as the child of the lock test";
    auto project = Project::loadRemoteProject(address, m_auth);
    auto loaded = project->loadDataSet(*project->descriptors().front(), nullptr);
    // Ends the process on the spot without TearDown, with an exit status of its own for a child
    // that could not get the lock.
    if (!loaded || !(*loaded)->hasLock())
        std::_Exit(4);
    // Renewed well within the lifetime, as the main window's timer does, for longer than one,
    // and at least five times however slow each renewal is.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Goes on until both conditions are met: five renewals made and four seconds gone. With a
    // lifetime of three seconds on the server, the lock has then outlived its first term, and the
    // pause of 300 ms is a tenth of that lifetime.
    for (int renewals = 0; renewals < 5 || std::chrono::steady_clock::now() < end; ++renewals) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (*loaded)->refreshLock();
    }
    // The child is killed while it waits here, so no destructor runs and the lock is not released;
    // the server still has it, freshly renewed.
    Testing::reportReadyAndWait(pipe);
}

// A client holding a dataset's lock dies: the lock it renewed stays while it lives and lapses
// one lifetime after its last renewal; the other clients hear of it and may edit the dataset.
TEST_F(ServerProjectDataTest, ALockOfAClientThatDiedLapsesAndTheDatasetBecomesEditable)
{
    // Set before the child takes its lock, and shorter than the four seconds for which the child
    // renews it. Change the two together, or the test no longer shows that renewals extend a lock.
    m_server.setLockLifetime(std::chrono::seconds(3));
    createServerProject(1);
    // Runs this test binary again with a filter for the child test alone. The project's address
    // and the pipe reach it through environment variables, whose absence makes the same test skip
    // itself in a normal run.
    ASSERT_NO_FATAL_FAILURE(Testing::killChildWhenReady(
        "lock-holder", {{"QVX_LOCK_PROJECT", m_server.projectUrl(m_projectId)}}, "QVX_LOCK_PIPE",
        {"--gtest_filter=ServerProjectDataTest.LockHolderChild"}));

    // Held past its first lifetime through renewals, and still held right after the kill.
    const auto held = m_server.lockToken(m_projectId, m_ids[0]);
    ASSERT_TRUE(held);
    ASSERT_FALSE(held->empty());
    const std::string lockPath = "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
                                 + std::to_string(m_ids[0]) + "/lock/" + *held;
    // The path contains the token, so requests made with another token would not count. The child
    // renews at least five times before it reports ready.
    EXPECT_GE(m_server.requests("PUT", lockPath).size(), 5u);
    DataDescriptor &record = *m_remote->descriptors().front();
    applyEvents(*m_remote);
    ASSERT_TRUE(record.lockedByOtherUser());

    // Nobody renews it any more: the server lets it lapse and says so in its events.
    const Filesystem::Url address(m_server.projectUrl(m_projectId));
    // The loop has no pause of its own; it passes true where applyEvents passes false and leaves
    // the waiting to the query. The limit of five polls makes the test fail, and not hang, if the
    // lapse is never announced.
    for (int polls = 0; record.lockedByOtherUser(); ++polls) {
        ASSERT_LT(polls, 5) << "the lock never lapsed";
        const auto events = Network::queryProjectEvents(address, m_remote->latestEventTimestamp(),
                                                        true, *m_auth, nullptr);
        ASSERT_TRUE(events);
        for (const auto &event : *events)
            m_remote->applyRemoteEvent(event.timestamp, event.object);
    }
    EXPECT_FALSE(m_server.lockToken(m_projectId, m_ids[0]));
    auto loaded = m_remote->loadDataSet(record, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE((*loaded)->hasLock()) << "the dataset is editable here now";
    // Server and client agree on one token, so the lock now held is the one this client took and
    // not a remainder of the dead one's.
    EXPECT_EQ(m_server.lockToken(m_projectId, m_ids[0]), (*loaded)->lockToken()->token);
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
    // This file is not written, so the image goes up and the label map then fails to load.
    entry.labelMapPath = folder + "/missing-label.qvf";
    const auto result = m_remote->import({entry}, true, {}, nullptr);
    // The two counters are independent: the dataset counts as imported and has a new id although
    // its label map counts as failed.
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
    // The record takes its name from the image file without the extension: "ct.qvf" becomes "ct".
    EXPECT_EQ(m_remote->descriptors()[0]->name(), "ct");
}

TEST_F(ServerProjectDataTest, DatasetIdsAskForAnEscapedSeries)
{
    createServerProject(2);
    // The series text contains an ampersand and an equals sign. Sent as they are, they would end
    // the value at "1.2" and add a second parameter x with the value y; escaped they become %26
    // and %3D.
    const auto ids = Network::getDatasetIds(Filesystem::Url(m_server.projectUrl(m_projectId)),
                                            std::string("1.2&x=y"), *m_auth);
    // Both datasets come back although neither was given this series, so the check that matters is
    // the recorded query below, not the answer.
    EXPECT_EQ(ids.size(), 2u);
    const auto asked
        = m_server.requests("GET", "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets");
    ASSERT_FALSE(asked.empty());
    // Checked twice, first as it went over the wire and then as the server decodes it, so that an
    // escape that is wrong but harmless to the look of the query would still show.
    EXPECT_EQ(asked.back().query, "seriesInstanceUID=1.2%26x%3Dy");
    EXPECT_EQ(asked.back().param("seriesInstanceUID"), "1.2&x=y");
}

}  // namespace
}  // namespace Quarvex::Testing
