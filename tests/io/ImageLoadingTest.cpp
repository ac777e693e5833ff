/*
 * Writes small images to a scratch folder or serves them from a loopback HTTP server, loads them
 * back and compares voxels, sub ids, components and error texts. The functions that take a path
 * answer a failure with an empty list or null and leave the reason in the log. Those that take a
 * Url and a DataSource return a result that holds either the images or an error text. The second
 * fixture therefore also brings up curl and the network manager, which its tests need before they
 * load anything.
 */
#include "io/ImageLoading.h"

#include "ImageFiles.h"
#include "dataset/DataSource.h"
#include "dataset/NiftiIODataComponent.h"
#include "network/Network.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <QDir>
#include <QFile>

#include <curl/curl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>

using namespace Quarvex;
using Testing::TempFolderTest;

namespace {

// The value depends on the linear voxel index and on the frame, so a mixed-up axis or frame
// changes it. Voxel 5 of frame 1 holds 15. Values are whole numbers, so int16_t stores them
// exactly.
auto ramp = [](size_t i, int f) { return double(i % 100) + 10.0 * f; };

// Keeps the order of the results; a caller for which the order is open has to sort before
// comparing.
std::vector<QString> subIds(const std::vector<IO::LoadResult> &results)
{
    std::vector<QString> ids;
    for (const auto &r : results)
        ids.push_back(r.subId);
    return ids;
}

class LoadFromPath : public TempFolderTest
{
};

TEST_F(LoadFromPath, NiftiFramesGeometryAndOriginalType)
{
    // The plain and the compressed file must pass the same expectations.
    for (const char *name : {"three.nii", "three.nii.gz"}) {
        SCOPED_TRACE(name);
        // Three different edge lengths, 4 x 3 x 2, make swapped axes show up in the voxel check
        // below.
        const auto written = Testing::makeSet<int16_t>(3, 4, 3, 2, ramp);
        Testing::writeNifti(*written, path(name));

        auto results = IO::loadSharedImageSetsFromPath(qpath(name), nullptr, nullptr);
        ASSERT_EQ(results.size(), 1u);
        // The one set of this file has an empty sub id; the INDEX form below appears for a file
        // with several sets.
        EXPECT_EQ(results[0].subId, QString());
        const SharedImageSet &set = *results[0].image;
        ASSERT_EQ(set.size(), 3);
        EXPECT_TRUE(set.get(2)->descriptor().spacing.isApprox(Eigen::Vector3d(0.5, 0.5, 2.0)));
        // The linear index is x + w * (y + h * z), here 3 + 4 * (2 + 3 * 1) = 23, the last of the
        // 24 voxels. With frame 2 the ramp gives 23 + 20 = 43.
        EXPECT_EQ(set.get(2)->mem()->valueAt(3, 2, 1), ramp(3 + 4 * (2 + 3 * 1), 2));
        const auto *nifti = set.components().get<NiftiIODataComponent>();
        ASSERT_NE(nifti, nullptr);
        // The voxel type of the file is read from the component, so the check does not rest on the
        // type the loaded image has in memory.
        EXPECT_EQ(nifti->originalDataType.value(), PixelType::Int16);
    }
}

// A native file with three image sets of which the second is empty.
TEST_F(LoadFromPath, IndexSubIdsCountOnlyNonEmptySets)
{
    // The sets differ in width, 2 against 3, which is how the checks below tell which one was
    // loaded.
    auto a = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    SharedImageSet empty;
    auto c = Testing::makeSet<uint8_t>(1, 3, 2, 1, [](size_t, int) { return 3; });
    Testing::writeQvf({a.get(), &empty, c.get()}, path("three.qvf"));

    const auto results = IO::loadSharedImageSetsFromPath(qpath("three.qvf"), nullptr, nullptr);
    // Empty sets are dropped before numbering, so the third set of the file becomes INDEX=1 and
    // not INDEX=2.
    EXPECT_EQ(subIds(results), (std::vector<QString>{"INDEX=0", "INDEX=1"}));

    const auto second
        = IO::loadSharedImageSetFromPath(qpath("three.qvf"), "INDEX=1", nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get(0)->descriptor().width, 3);
    // An empty sub id selects the first set, the same one as INDEX=0.
    for (const char *first : {"", "INDEX=0"}) {
        const auto set
            = IO::loadSharedImageSetFromPath(qpath("three.qvf"), first, nullptr, nullptr);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->get(0)->descriptor().width, 2);
    }
    // Capturing starts after the successful loads, so the warning can only stem from the INDEX=5
    // call.
    Testing::LogCapture log;
    EXPECT_EQ(IO::loadSharedImageSetFromPath(qpath("three.qvf"), "INDEX=5", nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(log.contains(Log::Warning, "", "subId not found"));
}

TEST_F(LoadFromPath, DicomFolderGivesOneResultPerSeries)
{
    // The returned series descriptions supply the expected uids, so none is written out here.
    const auto series = Testing::DicomFixtures::writeTwoSeriesFolder(path("study"));
    const auto results = IO::loadSharedImageSetsFromPath(qpath("study"), nullptr, nullptr);
    ASSERT_EQ(results.size(), 2u);
    std::vector<QString> expected;
    for (const auto &s : series)
        expected.push_back(QString::fromStdString("DICOM_SERIES_UID=" + s.seriesUid));
    std::vector<QString> got = subIds(results);
    // The order in which series are found is not part of the expectation, so both lists are sorted
    // first.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // Picks one series out of a folder that holds two; the uid recorded in the loaded set proves
    // that the right one came back.
    const QString mrId = QString::fromStdString("DICOM_SERIES_UID=" + series[1].seriesUid);
    const auto mr = IO::loadSharedImageSetFromPath(qpath("study"), mrId, nullptr, nullptr);
    ASSERT_NE(mr, nullptr);
    EXPECT_EQ(mr->components().get<ImageInfoDataComponent>()->seriesInstanceUid.value(),
              series[1].seriesUid);

    Testing::LogCapture log;
    // An id that matches no series gives null and a warning. It must not fall back to another
    // series of the folder.
    EXPECT_EQ(
        IO::loadSharedImageSetFromPath(qpath("study"), "DICOM_SERIES_UID=1.2.3", nullptr, nullptr),
        nullptr);
    EXPECT_TRUE(log.contains(Log::Warning, "", "Expected series, found none"));
}

TEST_F(LoadFromPath, FailuresGiveNothing)
{
    // This file exists and has a known extension, so its failure comes from the content, while
    // missing.nii fails because there is nothing to open.
    std::ofstream(path("broken.nii")) << "not an image";
    for (const std::string name : {"missing.nii", "broken.nii"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IO::loadSharedImageSetsFromPath(qpath(name), nullptr, nullptr).empty());
    }
    // A url with a scheme that is no file path has to end in null as well.
    EXPECT_EQ(IO::loadSharedImageSetFromPath("pacs://server/study", "", nullptr, nullptr), nullptr);
}

// The five *.dcm files of the fixture make up five of the expected six, so exactly one of the two
// files added here counts. A path to a single file and an empty path both give 0, because neither
// names a folder.
TEST_F(LoadFromPath, CountDicomFilesBreadthFirst)
{
    Testing::DicomFixtures::writeTwoSeriesFolder(path("study"));  // 3 + 2 files named *.dcm
    Testing::DicomFixtures::writeWithoutExtension(path("study/mr/noext"),
                                                  Testing::DicomFixtures::mrLayout());
    std::ofstream(path("study/x.DCM")) << "plain text";
    EXPECT_EQ(IO::countDicomFilesInDir(qpath("study")), 6);
    EXPECT_EQ(IO::countDicomFilesInDir(qpath("study/x.DCM")), 0);
    EXPECT_EQ(IO::countDicomFilesInDir(QString()), 0);
}

// --- loading a dataset's source -------------------------------------------------------------

class LoadSources : public TempFolderTest
{
protected:
    // The test framework may call this again when tests are repeated in one process; the flag
    // keeps the global curl setup to a single run. It comes before the first SetUp, so curl is
    // ready when the network manager starts.
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    // Each test gets a newly started manager. TearDown also runs after a failed ASSERT, so a
    // broken test does not leave its manager to the next one.
    void SetUp() override { Network::initManager(); }
    void TearDown() override { Network::deinitManager(); }

    // The fixture is built anew for each test, so a token added in one test is unknown in the
    // others.
    Network::StaticAuthorizationProvider m_auth;
};

// Sets the loader id alone; the image index and the other fields keep their defaults.
DataSource sourceWithLoader(std::string loader)
{
    DataSource source;
    source.loader = std::move(loader);
    return source;
}

TEST_F(LoadSources, GuessedLoadersAndErrors)
{
    Testing::DicomFixtures::writeCtSeries(path("ct"));
    // The DataSource is empty, so the loader must be guessed from the folder itself. The series
    // comes back as one set with one image.
    auto folder = IO::loadSharedImageSets(Filesystem::Url::fromLocalFile(path("ct")), DataSource(),
                                          m_auth, nullptr, nullptr);
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_EQ(folder->size(), 1u);
    EXPECT_EQ(folder->front()->size(), 1);

    struct ErrorCase
    {
        const char *name;
        std::string url;
        DataSource source;
        std::string error;
    };
    const std::string ctUrl = Filesystem::Url::fromLocalFile(path("ct")).string();
    DataSource secondImage = sourceWithLoader("DICOM.DicomIOAlgorithmFolder");
    // The ct folder gives a single set, so index 2 lies beyond it and leads to the last error
    // case.
    secondImage.imageIndex = 2;
    // The cases fail at different points: no loader can be guessed, the url scheme is unknown, the
    // loader id does not exist, or the load works but gives too few images. The whole text is
    // compared, including the url or id it quotes.
    const ErrorCase cases[] = {
        {"pacs_without_loader", "pacs://archive/study", DataSource(),
         "Could not find a loader to load pacs://archive/study"},
        {"unknown_scheme", "ftp://host/a.nii", sourceWithLoader("IO.NiftiIo"),
         "The loader 'IO.NiftiIo' failed to load the provided image with status -1: Unknown "
         "scheme for image path ftp://host/a.nii"},
        {"unknown_loader", ctUrl, sourceWithLoader("IO.NoSuchIo"),
         "Could not instantiate an IoAlgorithm with id 'IO.NoSuchIo'. Loading this image might "
         "require a plugin that is currently not available"},
        {"index_beyond_sets", ctUrl, secondImage,
         "The path '" + ctUrl
             + "' did not load enough images. Expected image index: 2. Actual number of images: "
               "1"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The index case needs this function, which returns one image set; the plural one gives
        // back the list.
        auto result
            = IO::loadSharedImageSet(Filesystem::Url(c.url), c.source, m_auth, nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(LoadSources, TheLoadersReasonReachesTheMessage)
{
    // A MetaImage header claiming far more voxel data than the file holds, and a qvf body that
    // is cut off, read from a file and in memory from a download.
    std::ofstream(path("claim.mha"), std::ios::binary)
        << "ObjectType = Image\nNDims = 3\nBinaryData = True\nElementType = MET_UCHAR\n"
           "DimSize = 100 100 100\nElementDataFile = LOCAL\n0123456789";
    const auto set = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    Testing::writeQvf({set.get()}, path("whole.qvf"), Properties());
    QFile whole(qpath("whole.qvf"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    Testing::LoopbackHttpServer server;
    Testing::HttpReply cut;
    // Forty bytes end inside the header of the qvf file, so the expected reason is a cut-off
    // header and not missing voxel data.
    cut.body = whole.readAll().left(40).toStdString();
    cut.contentType = "application/octet-stream";
    server.reply("GET", "/datasets/2/download", cut);

    // The first message can be worked out from the header above: 100 * 100 * 100 voxels of one
    // byte each need 1000000 bytes, while ten digits follow the header. The status differs too, 1
    // for the file and -1 for the download.
    const struct
    {
        std::string url;
        const char *loader;
        std::string error;
    } cases[] = {
        {Filesystem::Url::fromLocalFile(path("claim.mha")).string(), "IO.MetaImageIo",
         "The loader 'IO.MetaImageIo' failed to load the provided image with status 1: The file "
         "is truncated or its header is invalid: the header needs 1000000 bytes of voxel data but "
         "the file can hold at most 10"},
        {server.url("/datasets/2/download"), "IO.QuarvexFileIo",
         "The loader 'IO.QuarvexFileIo' failed to load the provided image with status -1: "
         "Truncated qvf file: header cut off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loader);
        auto result = IO::loadSharedImageSets(Filesystem::Url(c.url), sourceWithLoader(c.loader),
                                              m_auth, nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }

    // The path functions answer with nothing; the log keeps the reason.
    Testing::LogCapture log(Log::Warning);
    // The expected log text names the path and the loader's reason, but not the loader id or the
    // status that the returned error contains.
    EXPECT_TRUE(IO::loadSharedImageSetsFromPath(qpath("claim.mha"), nullptr, nullptr).empty());
    EXPECT_TRUE(log.contains(Log::Warning, "",
                             "Could not load " + path("claim.mha")
                                 + ": The file is truncated or its header is invalid: the "
                                   "header needs 1000000 bytes of voxel data but the file can "
                                   "hold at most 10"));
}

// Every loading entry runs its loader the same way: a readable file loads, and a damaged file or
// a named pipe (which would block a reader) gives nothing, with the reason where the entry
// returns one.
TEST_F(LoadSources, EveryEntryLoadsAFileAndRefusesDamageAndPipes)
{
    Testing::writeNifti(*Testing::makeSet<int16_t>(1, 4, 3, 2, ramp), path("good.nii"));
    std::ofstream(path("broken.nii")) << "not an image";
    // Nothing ever opens the pipe for writing, so a loader that opened it for a blocking read
    // would hang the test instead of failing it. The entries must therefore look at the kind of
    // file before they read.
    ASSERT_EQ(::mkfifo(path("pipe.nii").c_str(), 0600), 0);

    // The reasons are fragments to search for, since the full messages hold more text around them.
    const struct
    {
        const char *file;
        const char *reason;  // empty: loads
    } inputs[] = {{"good.nii", ""},
                  {"broken.nii", "too short for a NIfTI header"},
                  {"pipe.nii", "is not a regular file"}};
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.file);
        const bool loads = std::string(input.reason).empty();
        auto sets = IO::loadSharedImageSets(Filesystem::Url::fromLocalFile(path(input.file)),
                                            DataSource(), m_auth, nullptr, nullptr);
        EXPECT_EQ(bool(sets), loads);
        // The error may be read only when the result holds no images. A load that wrongly succeeds
        // is already reported by the check above, so it is skipped here.
        if (!loads && !sets) {
            EXPECT_NE(sets.error().find(input.reason), std::string::npos) << sets.error();
        }
        // The two path functions return no reason, so for them the check is one set against none,
        // and a set against null.
        EXPECT_EQ(IO::loadSharedImageSetsFromPath(qpath(input.file), nullptr, nullptr).size(),
                  loads ? 1u : 0u);
        EXPECT_EQ(IO::loadSharedImageSetFromPath(qpath(input.file), "", nullptr, nullptr)
                      != nullptr,
                  loads);
    }
}

TEST_F(LoadSources, DownloadNamesTemporaryFileFromContentDisposition)
{
    const auto written = Testing::makeSet<int16_t>(1, 4, 3, 2, ramp);
    Testing::writeNifti(*written, path("brain.nii.gz"));
    QFile file(qpath("brain.nii.gz"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes of a real compressed file are served below, so the download must pass through the
    // same decoding as a local file.
    const QByteArray bytes = file.readAll();

    Testing::LoopbackHttpServer server;
    // The server names a file outside any folder; only its last component may count.
    Testing::HttpReply reply;
    reply.body = bytes.toStdString();
    reply.contentType = "application/octet-stream";
    reply.headers = {{"Content-Disposition", "attachment; filename=\"../../evil.nii.gz\""}};
    server.reply("GET", "/datasets/1/download", reply);

    // The url ends in "download" and has no extension, so nii.gz can come only from the
    // Content-Disposition header.
    auto sets = IO::loadSharedImageSets(Filesystem::Url(server.url("/datasets/1/download")),
                                        sourceWithLoader("IO.NiftiIo"), m_auth, nullptr, nullptr);
    ASSERT_TRUE(sets) << sets.error();
    ASSERT_EQ(sets->size(), 1u);
    // Voxel 23 of frame 0 holds 23, which shows that the data survived the download and
    // decompression.
    EXPECT_EQ(sets->front()->get(0)->mem()->valueAt(3, 2, 1), ramp(3 + 4 * (2 + 3 * 1), 0));
    const auto *source = sets->front()->components().get<DataSourceComponent>();
    ASSERT_NE(source, nullptr);
    // The loader records the file it read from, and that reveals where the download was placed.
    const std::string readFrom = source->sources().front().filename;
    // The folder must be the temporary folder itself, which shows that the "../../" of the header
    // had no effect. Folder and extension are checked, while the rest of the file name is left
    // open.
    EXPECT_EQ(Filesystem::Path(readFrom).parentDirectory().string(),
              Filesystem::tempDirectory().string());
    EXPECT_EQ(Filesystem::Path(readFrom).fullExtension(), "nii.gz");
    EXPECT_FALSE(Filesystem::Path(readFrom).exists());  // the download is not kept
}

TEST_F(LoadSources, NotFoundGivesServerMessage)
{
    Testing::LoopbackHttpServer server;
    // The reply carries its reason in the "detail" field of a JSON body. The expected error gives
    // the HTTP status first and that text on a second line, without the JSON around it.
    server.reply("GET", "/datasets/7/download",
                 Testing::HttpReply::json(R"({"detail": "Dataset not found"})", 404));
    auto sets = IO::loadSharedImageSets(Filesystem::Url(server.url("/datasets/7/download")),
                                        sourceWithLoader("IO.NiftiIo"), m_auth, nullptr, nullptr);
    ASSERT_FALSE(sets);
    EXPECT_EQ(sets.error(), "The loader 'IO.NiftiIo' failed to load the provided image with "
                            "status -1: Could not download image data (HTTP 404)\nDataset not "
                            "found");
}

TEST_F(LoadSources, NativeFileReadInMemoryWithMetadata)
{
    auto a = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    auto b = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 2; });
    Properties metadata;
    // Stored as std::string because it is read back with that type below.
    metadata.setParam("origin", std::string("server"));
    Testing::writeQvf({a.get(), b.get()}, path("two.qvf"), metadata);
    QFile file(qpath("two.qvf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));

    Testing::LoopbackHttpServer server;
    Testing::HttpReply reply;
    reply.body = file.readAll().toStdString();
    reply.contentType = "application/octet-stream";
    server.reply("GET", "/datasets/2/download", reply);

    auto sets
        = IO::loadSharedImageSets(Filesystem::Url(server.url("/datasets/2/download")),
                                  sourceWithLoader("IO.QuarvexFileIo"), m_auth, nullptr, nullptr);
    ASSERT_TRUE(sets) << sets.error();
    ASSERT_EQ(sets->size(), 2u);
    // The metadata is written once for the file, yet each of its two sets must carry a copy under
    // "MetaData".
    for (const auto &set : *sets) {
        const Properties *record = set->properties().subProperties("MetaData");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->param<std::string>("origin", ""), "server");
    }
}

TEST_F(LoadSources, TokenGoesOnlyToItsOwnServer)
{
    const auto written = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 5; });
    Testing::writeNifti(*written, path("small.nii"));
    QFile file(qpath("small.nii"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Both servers give the same reply under the same path, so the server address is the one thing
    // that can decide about the token.
    Testing::HttpReply reply;
    reply.body = file.readAll().toStdString();
    reply.contentType = "application/octet-stream";

    Testing::LoopbackHttpServer serverA;
    Testing::LoopbackHttpServer serverB;
    serverA.reply("GET", "/small.nii", reply);
    serverB.reply("GET", "/small.nii", reply);
    // The token is registered for the first server's base url; the second stays unknown to the
    // provider.
    m_auth.addAuthorization(serverA.baseUrl(), "token-a");

    for (auto *server : {&serverA, &serverB}) {
        // The empty DataSource leaves the loader to be guessed, here for a url that ends in .nii.
        auto sets = IO::loadSharedImageSets(Filesystem::Url(server->url("/small.nii")),
                                            DataSource(), m_auth, nullptr, nullptr);
        ASSERT_TRUE(sets) << sets.error();
    }
    // One request per server means that the token was sent with the first attempt, not after a
    // refused one.
    ASSERT_EQ(serverA.requests().size(), 1u);
    EXPECT_EQ(serverA.requests().front().header("Authorization"), "Bearer token-a");
    ASSERT_EQ(serverB.requests().size(), 1u);
    // The header must be absent, not merely empty. The load from this server still succeeded
    // above, so a missing token does not stop a download.
    EXPECT_EQ(serverB.requests().front().header("Authorization"), std::nullopt);
}

}  // namespace
