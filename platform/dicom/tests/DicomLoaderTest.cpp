/*
 * Writes small DICOM files into a temporary directory, loads them back and compares geometry,
 * voxel values, metadata and status text with what was written. Tests of the registered algorithms
 * go through one helper that creates a loader by id and gathers status, text and images in one
 * struct; the cache and progress tests build a `DicomLoader` directly because they pass in an
 * object of their own. Expected positions and values are recomputed from the layout struct the
 * fixture was written with, so a layout has to be final before it is used for writing and must
 * still match the files when they are compared.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/RecordingProgress.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace Quarvex {
namespace {

namespace Fixtures = Testing::DicomFixtures;

struct Loaded
{
    // Stays at -1 when no loader could be created, which differs from both statuses the tests
    // expect (0 and 1).
    int status = -1;
    std::string statusText;
    std::vector<std::unique_ptr<SharedImageSet>> sets;
};

// Runs one complete load: options first, then location, then `compute`, and only after that are
// status, text and images collected. The images are moved into the result, so they remain usable
// after the loader is destroyed on return.
Loaded load(const std::string &id, const std::string &location,
            const Properties &options = Properties())
{
    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(id, {});
    // The function returns a value, so gtest's `ASSERT_*` macros, which return void, cannot be
    // used here. The failure is recorded and the null case is left by the explicit check below.
    EXPECT_NE(loader, nullptr) << id;
    Loaded result;
    if (!loader)
        return result;
    loader->configure(&options);
    loader->setLocation(location);
    loader->compute();
    result.status = loader->status();
    result.statusText = loader->statusText();
    result.sets = loader->takeOutput().extractAllImages();
    return result;
}

// Returns the first set with this series UID, or null if there is none; sets without an image info
// component are skipped. The pointer is owned by `loaded` and is valid only as long as that object
// lives.
const SharedImageSet *findSeries(const Loaded &loaded, const std::string &seriesUid)
{
    for (const auto &set : loaded.sets)
        if (const auto *info = set->components().get<ImageInfoDataComponent>())
            if (info->seriesInstanceUid.value() == seriesUid)
                return set.get();
    return nullptr;
}

/// Every voxel sits at the written world position and maps back to the written value.
void expectMatchesLayout(const SharedImageSet &set, const Fixtures::SeriesLayout &layout,
                         int frame = 0)
{
    const SharedImage &image = *set.get(frame);
    const ImageDescriptor &d = image.descriptor();
    // The size checks are fatal because the loops below index the image with the layout's
    // dimensions. They end only this helper, not the calling test.
    ASSERT_EQ(d.width, layout.columns);
    ASSERT_EQ(d.height, layout.rows);
    ASSERT_EQ(d.slices, layout.slices);
    EXPECT_TRUE(d.spacing.isApprox(
        Eigen::Vector3d(layout.spacingX, layout.spacingY, layout.sliceSpacing), 1e-9))
        << d.spacing.transpose();
    // The descriptor holds the reverse of the DICOM rescale. For example, slope 2 and intercept
    // -1024 give scale 0.5 and shift 1024; a stored 10 then maps back as 10 / 0.5 - 1024 = -1004,
    // the same as 10 * 2 - 1024.
    EXPECT_NEAR(d.scale, 1.0 / layout.slope, 1e-12);
    EXPECT_NEAR(d.shift, -layout.intercept, 1e-12);
    for (int z = 0; z < layout.slices; ++z)
        for (int y = 0; y < layout.rows; ++y)
            for (int x = 0; x < layout.columns; ++x) {
                SCOPED_TRACE(testing::Message() << "voxel " << x << "," << y << "," << z);
                const Eigen::Vector3d world = image.pixelToWorld(Eigen::Vector3d(x, y, z));
                EXPECT_LT((world - Fixtures::worldPosition(layout, x, y, z)).norm(), 1e-9);
                // Compares the value after mapping it back, so the check concerns the rescaled
                // value rather than the raw number in memory.
                EXPECT_DOUBLE_EQ(d.toOriginal(image.mem()->valueAt(x, y, z)),
                                 Fixtures::storedValue(x, y, z) * layout.slope + layout.intercept);
            }
}

class DicomLoaderTest : public ::testing::Test
{
protected:
    // gtest constructs a new fixture object for each test, so every test has its own directory
    // object and a test's files are written relative to it.
    Testing::TemporaryDirectory m_dir{"qvx-dicom"};
};

TEST_F(DicomLoaderTest, TwoSeriesFolderLoadsAsTwoSetsWithGeometryValuesAndMetadata)
{
    const auto written = Fixtures::writeTwoSeriesFolder(m_dir.path());
    Properties options;
    // The images lie below the top folder, which holds none itself, so a load without recursion
    // would find nothing.
    options.setParam("recursive", true);
    const Loaded loaded = load(DicomIoAlgorithm::kFolderId, m_dir.path(), options);
    ASSERT_EQ(loaded.status, 0) << loaded.statusText;
    ASSERT_EQ(loaded.sets.size(), 2u);

    // Both arrays run parallel to `written`: index 0 is the CT series, index 1 the MR series.
    const Fixtures::SeriesLayout layouts[] = {Fixtures::SeriesLayout(), Fixtures::mrLayout()};
    const Modality modalities[] = {Modality::CT, Modality::MRI};
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(layouts[s].modality);
        // Looked up by UID, so the test does not depend on the order in which the loader returns
        // the series.
        const SharedImageSet *set = findSeries(loaded, written[size_t(s)].seriesUid);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->size(), 1);
        EXPECT_EQ(set->modality(), modalities[s]);
        EXPECT_EQ(set->name(), layouts[s].description);
        EXPECT_EQ(set->get(0)->descriptor().pixelType, PixelType::Int16);
        // The default passed in is false, so a missing property fails just like a wrong one.
        EXPECT_TRUE(set->properties().param("topDown", false));
        expectMatchesLayout(*set, layouts[s]);

        const auto *info = set->components().get<ImageInfoDataComponent>();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->patientName.value(), "Doe^Jane");
        EXPECT_EQ(info->patientSex.value(), int(ImageInfoDataComponent::Female));
        EXPECT_EQ(info->studyDate.value(), "20240131");
        // Both series are compared with the study UID of the first, since they belong to one
        // study.
        EXPECT_EQ(info->studyInstanceUid.value(), written[0].studyUid);
        EXPECT_EQ(info->seriesNumber.value(), std::to_string(layouts[s].seriesNumber));

        // Slices come in slice order although the files were written in reverse.
        const auto *source = set->components().get<Dicom::SourceInfoComponent>();
        ASSERT_NE(source, nullptr);
        // `frames()` is indexed by frame first and slice second. A plain volume therefore has one
        // outer entry that holds all its slices.
        ASSERT_EQ(source->frames().size(), 1u);
        EXPECT_EQ(source->sopInstanceUids(), written[size_t(s)].sopInstanceUids);
        EXPECT_EQ(source->frames()[0].front().file, written[size_t(s)].files.front());

        const auto *dataSource = set->components().get<DataSourceComponent>();
        ASSERT_NE(dataSource, nullptr);
        ASSERT_EQ(dataSource->sources().size(), 1u);
        // Both sets come from the same folder, so the recorded source needs the series UID besides
        // the algorithm name to tell which of the two it means.
        EXPECT_EQ(dataSource->sources()[0].ioAlgorithmName, DicomIoAlgorithm::kFolderId);
        EXPECT_EQ(dataSource->sources()[0].config.param("seriesInstanceUID", std::string()),
                  written[size_t(s)].seriesUid);
    }
}

// Here the selection travels in the query part of the location, not in the options, which stay
// empty.
TEST_F(DicomLoaderTest, LocationQuerySelectsSeriesAndRecursion)
{
    const auto written = Fixtures::writeTwoSeriesFolder(m_dir.path());
    const std::string url = "file://" + m_dir.path();
    struct Case
    {
        const char *name;
        std::string location;
        std::vector<std::string> expectedSeries;
    };
    const Case cases[] = {
        {"series of the MR, recursive",
         url + "?series=" + written[1].seriesUid + "&recursive=1",
         {written[1].seriesUid}},
        {"all series, recursive",
         url + "?recursive=1",
         {written[0].seriesUid, written[1].seriesUid}},
        {"top folder only holds no images", url + "?recursive=0", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = load(DicomIoAlgorithm::kBrowserId, c.location);
        // A selection that matches no images counts as a failure with status 1, not as a
        // successful load with an empty result.
        ASSERT_EQ(loaded.status, c.expectedSeries.empty() ? 1 : 0) << loaded.statusText;
        // The count together with the lookup of each UID also rules out extra series that were not
        // asked for.
        ASSERT_EQ(loaded.sets.size(), c.expectedSeries.size());
        for (const auto &uid : c.expectedSeries)
            EXPECT_NE(findSeries(loaded, uid), nullptr) << uid;
    }
}

// Frames that share one position become separate images of a set, here 4 images of 1 slice; frames
// with their own positions are stacked into 1 image of 4 slices.
TEST_F(DicomLoaderTest, MultiFrameObjectGivesFramesOrSlicesByPlanePositions)
{
    Fixtures::SeriesLayout layout;
    layout.slices = 4;  // the frames
    struct Case
    {
        const char *name;
        bool distinctPositions;
        int expectedFrames;
        int expectedSlices;
    };
    const Case cases[] = {
        {"shared position: time frames", false, 4, 1},
        {"per-frame positions: slices of one volume", true, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first six characters of the names give "shared.dcm" and "per-fr.dcm", so each case
        // has its own file and no colon or blank gets into the path.
        const std::string path = m_dir.file(std::string(c.name).substr(0, 6) + ".dcm");
        const auto written = Fixtures::writeMultiFrame(path, layout, 4, c.distinctPositions);
        const Loaded loaded = load(DicomIoAlgorithm::kFileId, path);
        ASSERT_EQ(loaded.status, 0) << loaded.statusText;
        ASSERT_EQ(loaded.sets.size(), 1u);
        const SharedImageSet &set = *loaded.sets[0];
        ASSERT_EQ(set.size(), c.expectedFrames);
        const auto *source = set.components().get<Dicom::SourceInfoComponent>();
        ASSERT_NE(source, nullptr);
        for (int f = 0; f < c.expectedFrames; ++f) {
            const SharedImage &frame = *set.get(f);
            ASSERT_EQ(frame.descriptor().slices, c.expectedSlices);
            for (int z = 0; z < c.expectedSlices; ++z) {
                // The number counts from zero. Frame 3 of the file is found at f = 3, z = 0 in the
                // time series, but at f = 0, z = 3 in the volume.
                const int written = c.distinctPositions ? z : f;  // frame number in the file
                EXPECT_EQ(frame.mem()->valueAt(2, 3, z), Fixtures::storedValue(2, 3, written));
                EXPECT_EQ(source->frames()[size_t(f)][size_t(z)].frameInFile, written);
                const Eigen::Vector3d world = frame.pixelToWorld(Eigen::Vector3d(2, 3, z));
                // The bool acts as a factor of 0 or 1: with a shared position every frame is
                // expected at slice position 0, otherwise frame 3 is expected at slice position 3.
                EXPECT_LT(
                    (world - Fixtures::worldPosition(layout, 2, 3, written * c.distinctPositions))
                        .norm(),
                    1e-9);
            }
        }
    }
}

TEST_F(DicomLoaderTest, FolderWithBrokenFilesReportsThemAndLoadsTheRest)
{
    const auto ct = Fixtures::writeCtSeries(m_dir.path());
    // More slices of the same series: one cut off inside its pixel data, one whose pixel data is
    // shorter than its header says, one whose pixel data are floats (held by the parser as
    // another kind of element), and a file that is DICOM only by its name.
    Fixtures::SeriesLayout layout;
    // With the UIDs of the good series, the bad slices count as part of it. With others they could
    // be taken for a series of their own, and the check for exactly one set would no longer show
    // that they were dropped from this one.
    layout.seriesUid = ct.seriesUid;
    layout.studyUid = ct.studyUid;
    // The numbers 3, 4 and 5 used for the bad slices follow the good slices 0 to 2, so a bad slice
    // that was kept would show up as a wrong slice count.
    const std::string truncated
        = Fixtures::writeTruncatedSlice(m_dir.file("slice0.dcm"), layout, 3);
    const std::string shortPixels
        = Fixtures::writeShortPixelDataSlice(m_dir.file("slice00.dcm"), layout, 4);
    const std::string floats
        = Fixtures::writeFloatPixelDataSlice(m_dir.file("slice000.dcm"), layout, 5);
    const std::string garbage = m_dir.file("notes.dcm");
    {
        // The inner scope closes the stream, and so flushes the text to disk, before the loader
        // reads the folder.
        std::ofstream out(garbage);
        out << "this is not a DICOM file";
    }

    const Loaded loaded = load(DicomIoAlgorithm::kFolderId, m_dir.path());
    // Skipped files leave the status at 0 as long as something could be loaded; they are reported
    // through the status text alone.
    ASSERT_EQ(loaded.status, 0) << loaded.statusText;
    ASSERT_EQ(loaded.sets.size(), 1u);
    expectMatchesLayout(*loaded.sets[0], layout);  // three slices, as written before the broken one
    // For this file and the garbage file only the quoted path is required, while the other two
    // must also give the reason.
    EXPECT_NE(loaded.statusText.find("'" + truncated + "'"), std::string::npos)
        << loaded.statusText;
    EXPECT_NE(loaded.statusText.find("'" + shortPixels + "': the pixel data is truncated"),
              std::string::npos)
        << loaded.statusText;
    EXPECT_NE(loaded.statusText.find("'" + floats
                                     + "': the pixel data are stored with the value "
                                       "representation OF"),
              std::string::npos)
        << loaded.statusText;
    EXPECT_NE(loaded.statusText.find("'" + garbage + "'"), std::string::npos) << loaded.statusText;
}

TEST_F(DicomLoaderTest, RemoteAndMissingLocationsFailWithAMessage)
{
    struct Case
    {
        const char *name;
        std::string location;
        std::string message;
    };
    // The first three cases must be refused because of their scheme, with one common message; the
    // last is a local path that was never created.
    const Case cases[] = {
        {"pacs", "pacs://archive.example.org:104/AE?series=1.2.3",
         DicomIoAlgorithm::kRemoteNotSupported},
        {"DICOMweb", "https://dicomweb.example.org/studies/1.2",
         DicomIoAlgorithm::kRemoteNotSupported},
        {"plain http", "http://example.org/a.dcm", DicomIoAlgorithm::kRemoteNotSupported},
        {"missing folder", m_dir.file("absent"), "does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = load(DicomIoAlgorithm::kBrowserId, c.location);
        EXPECT_EQ(loaded.status, 1);
        // Searches for a part of the text, so the loader may add details such as the location.
        EXPECT_NE(loaded.statusText.find(c.message), std::string::npos) << loaded.statusText;
        EXPECT_TRUE(loaded.sets.empty());
    }
}

TEST_F(DicomLoaderTest, CacheServesHeadersUntilTheFileChanges)
{
    // Shared by both loaders below, so the second one starts with the entry that the first one
    // left behind.
    auto cache = std::make_shared<Dicom::DatasetCache>(2);
    Fixtures::SeriesLayout layout;
    layout.slices = 1;
    const std::string path = m_dir.file("image");
    Fixtures::writeWithoutExtension(path, layout);
    ASSERT_EQ(DicomLoader(path, nullptr, cache).loadImages().size(), 1u);
    EXPECT_EQ(cache->size(), 1u);
    // The loader's own parse fills the cache with the header alone, no pixel data.
    const auto header = cache->header(path);
    // Two things are checked: that the call succeeded and that the pointer it gave is not null.
    // The error is read only when the call failed.
    ASSERT_TRUE(header && *header) << (header ? "" : header.error().message);
    EXPECT_TRUE((*header)->getDataset()->tagExists(DCM_Rows));
    EXPECT_FALSE((*header)->getDataset()->tagExists(DCM_PixelData));

    // Rewritten with another size: the loader must not mix the old header with the new pixels.
    layout.columns = 7;
    std::filesystem::remove(path);
    Fixtures::writeWithoutExtension(path, layout);
    const auto sets = DicomLoader(path, nullptr, cache).loadImages();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->get(0)->descriptor().width, 7);
    // Column 6 is the last one of the new width 7. If the pixels were laid out with the old width,
    // this position would be missing or hold another voxel's value.
    EXPECT_EQ(sets[0]->get(0)->mem()->valueAt(6, 3, 0), Fixtures::storedValue(6, 3, 0));
}

TEST_F(DicomLoaderTest, ProgressReachesEveryStepAndACancelStopsEitherPhase)
{
    // Files are parsed and decoded on several threads; progress and cancel stay on the caller's.
    Fixtures::SeriesLayout layout;
    // One file per slice, so each phase has 40 steps to report.
    layout.slices = 40;
    Fixtures::writeSeries(m_dir.path(), layout);
    {
        Testing::RecordingProgress progress;
        DicomLoader loader(m_dir.path(), &progress);
        const auto sets = loader.loadImages();
        ASSERT_EQ(sets.size(), 1u);
        expectMatchesLayout(*sets.front(), layout);
        // Later records overwrite earlier ones, which leaves the last step reached for each title.
        // Removal events are left out so that their step cannot replace it.
        std::map<std::string, int> lastStep;
        for (const auto &record : progress.records())
            if (record.event != Testing::RecordingProgress::Event::Removed)
                lastStep[record.title] = record.step;
        // `operator[]` yields 0 for a title that was never reported, so a phase without progress
        // fails here as well.
        EXPECT_EQ(lastStep["Reading DICOM headers"], 40);
        EXPECT_EQ(lastStep["Loading DICOM images"], 40);
    }
    for (const char *task : {"Reading DICOM headers", "Loading DICOM images"}) {
        SCOPED_TRACE(task);
        Testing::RecordingProgress progress;
        // Cancels at step 1 of 40, while most of the phase is still ahead.
        progress.cancelAt(task, 1);
        DicomLoader loader(m_dir.path(), &progress);
        // Cancelling in the second phase must not hand out a partly loaded series either, although
        // its headers have been read by then.
        EXPECT_TRUE(loader.loadImages().empty());
        // Shows that the cancel really took place, so the empty result cannot come from a task
        // title that never matched.
        EXPECT_TRUE(progress.cancelFired());
        EXPECT_TRUE(loader.failed());
    }
}

}  // namespace
}  // namespace Quarvex
