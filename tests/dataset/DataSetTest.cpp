/*
 * Tests how a dataset's image, label layers and annotations are loaded, edited, saved and
 * restored, using real files in a temporary folder. The fixture builds a project with one record
 * and its image file; a test loads it, edits layers through paint() and annotate(), saves, and
 * then checks the files, the record or a project loaded afresh. Failing writes come from a static
 * hook, and the project's failure callback takes scripted answers from a queue, so both have to be
 * prepared before the save they are meant for. Later tests pin the exported layers file, a save on
 * a second thread, display windowing and the ownership of images handed in.
 */
#include "dataset/DataSet.h"

#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/FrameInfoDataComponent.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"
#include "project/Project.h"
#include "support/SampleImages.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Quarvex;

namespace {

/// Makes every write of a label-map file of the project fail; other files (an export) still go.
void failQvfWrites(bool fail)
{
    // The hook returns false to fail a write. It matches on path text, so a target below
    // /thumbnails/labels/ is caught too, while annotation files and an export to the project root
    // pass. An empty hook restores normal writing.
    if (fail)
        AtomicFile::setWriteHookForTesting([](const std::string &target, size_t, size_t) {
            return target.find("/labels/") == std::string::npos;
        });
    else
        AtomicFile::setWriteHookForTesting({});
}

using AnnotationGeometry = decltype(GeometricAnnotation::geometry);

// Nothing checks that `type` and the kind of geometry belong together; the caller has to pair them
// as the annotation layer defines its types.
GeometricAnnotation annotation(uint64_t type, AnnotationGeometry geometry)
{
    GeometricAnnotation result;
    result.type = type;
    result.geometry = std::move(geometry);
    return result;
}

/// A local project with label layers "liver" and "lesion" and annotation layer "marks" (types
/// 0 landmark, 1 box, 2 line), holding one dataset whose 3-frame 8x6x4 image it owns as qvf.
class DataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = Testing::twoLabelLayersAndMarks(m_dir.path()).build();
        // Answers are used up in order, and once none is left the callback answers Discard, so an
        // unexpected question cannot loop. Retry first lifts the write hook, because the save
        // repeats the write right after the answer and would otherwise fail again.
        m_project->setFailureCallback([this](std::string message) {
            m_messages.push_back(message);
            if (m_answers.empty())
                return std::tuple(Project::FailureAction::Discard, std::string());
            auto answer = m_answers.front();
            m_answers.pop_front();
            if (std::get<0>(answer) == Project::FailureAction::Retry)
                failQvfWrites(false);
            return answer;
        });

        // The record is told just the frame count; the first test expects loading to fill in the
        // width from the image file.
        ImageMetadata metadata;
        metadata.images = 3;
        auto record
            = DataDescriptor::create(*m_project, "Image", metadata, DataSource::ownedFileSource());
        // The plain pointer is taken before the record is moved into the project, which owns it
        // from then on.
        m_record = record.get();
        m_project->addDummyDescriptor(std::move(record));
        // Written last because the file name contains the record's identifier, which exists once
        // the record does.
        ASSERT_TRUE(
            IO::saveSharedImageSetToQvf(*Testing::makeCt(3, 8, 6, 4), imagePath(), true, nullptr));
    }

    // The hook is static and outlives the fixture, so it is removed here even when a failed
    // assertion left a test early.
    void TearDown() override { failQvfWrites(false); }

    QString imagePath() const { return m_dir.path() + "/data/" + m_record->identifier() + ".qvf"; }

    std::unique_ptr<DataSet> loadDataSet(DataDescriptor &record, Progress *progress = nullptr)
    {
        // Uses EXPECT because ASSERT cannot return from a function with a result. A failed load
        // gives null, but so does a successful one that found no image, so null alone does not say
        // which it was.
        auto loaded = DataSet::load(record, progress);
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        return loaded ? std::move(*loaded) : nullptr;
    }

    /// Label 1 in voxel (x, 2, 1) of the given frame of a layer.
    static void paint(DataSet &dataSet, size_t layer, int frame, int x)
    {
        // Starts from an empty map and not from the layer's current labels, so this is no brush
        // stroke on top of earlier paint. The voxel has to exist: in the fixture's 8x6x4 image x
        // runs from 0 to 7. A failed assertion leaves just this helper, not the calling test.
        auto labels = Seg::createCompatibleLabelMap(*dataSet.image());
        labels->get(frame)->mem()->as<uint8_t>()->at(x, 2, 1) = 1;
        ASSERT_TRUE(dataSet.pixelwise(layer)->setLabels(*labels));
    }

    static void annotate(DataSet &dataSet)
    {
        // One annotation in each of the three frames, a different type each time, so a mix-up of
        // frames or of types shows when the data is compared.
        auto &marks = *dataSet.geometricAnnotations(0);
        marks.add(0, annotation(0, Eigen::Vector3d(1.0, 2.0, 3.0)));
        marks.add(1, annotation(1, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0),
                                                        Eigen::Vector3d(2, 3, 4))));
        marks.add(2, annotation(2, Geometry::LineSegment(Eigen::Vector3d(0, 1, 0),
                                                         Eigen::Vector3d(3, 1, 0))));
    }

    // Declared before the project so that it is destroyed after it: the folder still exists while
    // the project is torn down.
    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
    DataDescriptor *m_record = nullptr;
    // Action and target file for each expected question, taken from the front; the file matters
    // for Export.
    std::deque<std::tuple<Project::FailureAction, std::string>> m_answers;
    // One entry per question, so its size tells how often the save asked.
    std::vector<std::string> m_messages;
};

TEST_F(DataSetTest, LoadEditSaveAndReadBackFromAFreshProject)
{
    auto dataSet = loadDataSet(*m_record);
    ASSERT_TRUE(dataSet);
    ASSERT_EQ(dataSet->frameCount(), 3u);
    ASSERT_EQ(dataSet->pixelwiseLayerCount(), 2u);
    ASSERT_EQ(dataSet->geometricLayerCount(), 1u);
    EXPECT_EQ(m_record->imageMetadata().width, 8);
    EXPECT_EQ(m_record->imageMetadata().images, 3);

    paint(*dataSet, 0, 1, 5);
    annotate(*dataSet);
    // paint() touched frame 1 alone, so the flags have to be per frame and not for the layer as a
    // whole.
    EXPECT_EQ(dataSet->pixelwise(0)->hasData(), (std::vector<bool>{false, true, false}));
    // Changes a viewer setting without touching a layer, to show that the save also carries such
    // settings to the record.
    dataSet->image()->components().get<DisplayOptions2d>()->setWindow(321.0);
    EXPECT_TRUE(dataSet->viewerSettingsChanged());

    ASSERT_TRUE(dataSet->save(nullptr).has_value());

    const auto &liver = *m_record->pixelwise(0);
    const auto &lesion = *m_record->pixelwise(1);
    const auto &marks = *m_record->geometricAnnotations(0);
    const QString root = m_dir.path();
    const QString id = m_record->identifier();
    EXPECT_EQ(liver.dataPath(), root + "/labels/liver/" + id + ".qvf");
    EXPECT_TRUE(QFileInfo::exists(liver.dataPath()));
    EXPECT_TRUE(QFileInfo::exists(root + "/thumbnails/labels/liver/" + id + ".png"));
    EXPECT_TRUE(QFileInfo::exists(root + "/thumbnails/data/" + id + ".png"));
    EXPECT_TRUE(QFileInfo::exists(root + "/geometricAnnotations/marks/" + id + ".txt"));
    EXPECT_FALSE(QFileInfo::exists(lesion.dataPath()));  // never edited
    EXPECT_TRUE(liver.hasData());
    EXPECT_FALSE(lesion.hasData());
    EXPECT_TRUE(marks.hasData());
    // After a save the record's file timestamp equals the timestamp of the loaded layer. The
    // second save at the end relies on this: with equal stamps there is nothing to write. The
    // unedited layer stays at 0.
    EXPECT_EQ(liver.fileTimestamp(), dataSet->pixelwise(0)->dataTimestamp());
    EXPECT_EQ(marks.fileTimestamp(), dataSet->geometricAnnotations(0)->dataTimestamp());
    EXPECT_EQ(lesion.fileTimestamp(), 0u);
    EXPECT_GT(m_record->latestEditTime(), 0u);
    EXPECT_FALSE(dataSet->viewerSettingsChanged());
    EXPECT_EQ(m_record->viewerMetadata().window2d, 321.0);

    // A fresh project from the written project block sees the same voxels and annotations.
    Properties block;
    m_project->configuration(&block);
    auto fresh = Project::loadLocalProject(root, block, false);
    DataDescriptor *freshRecord = fresh->findDescriptorFromID(id);
    ASSERT_NE(freshRecord, nullptr);
    EXPECT_TRUE(freshRecord->pixelwise(0)->hasData());
    // This load goes through the new project's own record, so what matches below came from the
    // files and not from memory.
    auto reloaded = loadDataSet(*freshRecord);
    ASSERT_TRUE(reloaded);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(Testing::voxels(*reloaded->pixelwise(0)->labelMap(), frame),
                  Testing::voxels(*dataSet->pixelwise(0)->labelMap(), frame));
    EXPECT_EQ(reloaded->pixelwise(0)->hasData(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(reloaded->geometricAnnotations(0)->data(), dataSet->geometricAnnotations(0)->data());
    // A reloaded layer starts from the stored timestamp, so loading alone does not make it look
    // edited.
    EXPECT_EQ(reloaded->pixelwise(0)->dataTimestamp(), liver.fileTimestamp());

    // Without edits a second save writes nothing: removed files stay removed.
    QFile::remove(liver.dataPath());
    // Deleting the files makes an unwanted write visible, since a rewritten file would exist
    // again.
    QFile::remove(marks.dataPath());
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_FALSE(QFileInfo::exists(liver.dataPath()));
    EXPECT_FALSE(QFileInfo::exists(marks.dataPath()));
}

TEST_F(DataSetTest, AVolumesLayersReadBackOnItsGridWithTheirExactValuesAndPoints)
{
    // A CT-sized volume in two frames, tilted and moved as scanners store them, thick slices.
    const Eigen::Affine3d pose = Eigen::Translation3d(-118.25, 36.5, 71.0)
                                 * Eigen::AngleAxisd(0.35, Eigen::Vector3d(1, 2, 3).normalized());
    // 256 x 224 x 96 gives 5,505,024 voxels in a frame, far more than the fixture's 192. The
    // spacing differs between the slice direction and the other two, so swapped axes would show.
    ImageDescriptor d(PixelType::Int16, 256, 224, 96);
    d.setSpacing(Eigen::Vector3d(0.68, 0.68, 2.5), true);
    SharedImageSet volume;
    for (int frame = 0; frame < 2; ++frame)
        volume.add(std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(d), pose.matrix()));
    ImageMetadata metadata;
    metadata.images = 2;
    auto created
        = DataDescriptor::create(*m_project, "Volume", metadata, DataSource::ownedFileSource());
    DataDescriptor &record = *created;
    m_project->addDummyDescriptor(std::move(created));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(
        volume, m_dir.path() + "/data/" + record.identifier() + ".qvf", true, nullptr));

    auto dataSet = loadDataSet(record);
    ASSERT_TRUE(dataSet);
    // Every label value a layer can hold, in both layers, in shapes that reach the borders.
    for (size_t layer = 0; layer < 2; ++layer) {
        auto labels = Seg::createCompatibleLabelMap(*dataSet->image());
        for (int frame = 0; frame < 2; ++frame) {
            // The condition paints about 3 voxels in 11, shifted by frame and layer so that the
            // maps differ. The value (x + y + z + frame) % 255 + 1 stays within 1 to 255 and so is
            // never background. Voxel (1, 1, 0) sums to 10 in frame 0 of layer 0 and stays empty;
            // in frame 1 the sum is 11, the remainder 0, and it gets 3 % 255 + 1 = 4.
            auto &voxels = *labels->get(frame)->mem()->as<uint8_t>();
            for (int z = 0; z < 96; ++z)
                for (int y = 0; y < 224; ++y)
                    for (int x = 0; x < 256; ++x)
                        if ((x * 7 + y * 3 + z * 5 + frame + int(layer)) % 11 < 3)
                            voxels.at(x, y, z) = uint8_t((x + y + z + frame) % 255 + 1);
        }
        ASSERT_TRUE(dataSet->pixelwise(layer)->setLabels(*labels));
    }
    // Points that no short decimal writes exactly.
    auto &marks = *dataSet->geometricAnnotations(0);
    // The annotations are compared with exact equality after reading back, so the text file has to
    // keep enough digits to give the same double again.
    const Eigen::Vector3d odd(-118.123456789012345, 36.1 + 1e-12, 1.0 / 3.0);
    marks.add(0, annotation(0, Eigen::Vector3d(odd)));
    // The offsets added to `odd` are positive on all three axes, which keeps the box's upper
    // corner above its lower one.
    marks.add(1, annotation(1, Geometry::AlignedBox(odd, odd + Eigen::Vector3d(0.7, 2.0 / 7, 9))));
    // Goes into frame 1 as well, so the order of annotations within a frame is checked too.
    marks.add(1, annotation(2, Geometry::LineSegment(odd, -odd)));
    ASSERT_TRUE(dataSet->save(nullptr).has_value());

    Properties block;
    m_project->configuration(&block);
    auto fresh = Project::loadLocalProject(m_dir.path(), block, false);
    DataDescriptor *freshRecord = fresh->findDescriptorFromID(record.identifier());
    ASSERT_NE(freshRecord, nullptr);
    auto reloaded = loadDataSet(*freshRecord);
    ASSERT_TRUE(reloaded);
    const SharedImageSet &image = *reloaded->image();
    for (size_t layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE(layer);
        const SharedImageSet &labels = *reloaded->pixelwise(layer)->labelMap();
        ASSERT_EQ(labels.size(), 2);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_TRUE(Testing::voxels(labels, frame)
                        == Testing::voxels(*dataSet->pixelwise(layer)->labelMap(), frame));
            // Voxels have to match exactly, but the pose gets a tiny relative tolerance. It is
            // compared with the pose set above and with the reloaded image, as labels and image
            // have to lie on the same grid.
            const SharedImage &stored = *labels.get(frame);
            EXPECT_TRUE(stored.matrix().isApprox(pose.matrix(), 1e-12)) << stored.matrix();
            EXPECT_TRUE(stored.matrix().isApprox(image.get(frame)->matrix(), 1e-12));
            EXPECT_LT((stored.descriptor().spacing - d.spacing).norm(), 1e-9);
        }
    }
    EXPECT_EQ(reloaded->geometricAnnotations(0)->data(), dataSet->geometricAnnotations(0)->data());
}

TEST_F(DataSetTest, ClearedLayersDeleteTheirFiles)
{
    auto dataSet = loadDataSet(*m_record);
    paint(*dataSet, 0, 0, 1);
    annotate(*dataSet);
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    // Kept before clearing, so the later check looks at the file that was really written, whatever
    // the emptied layer reports.
    const QString thumbnail = m_record->pixelwise(0)->thumbnailPath();
    ASSERT_TRUE(QFileInfo::exists(thumbnail));

    // Clearing changes the loaded data; it is the save after it that has to remove the files and
    // reset the record's flags.
    dataSet->pixelwise(0)->clearLabels();
    dataSet->geometricAnnotations(0)->clear();
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_FALSE(QFileInfo::exists(m_record->pixelwise(0)->dataPath()));
    EXPECT_FALSE(QFileInfo::exists(thumbnail));
    EXPECT_FALSE(QFileInfo::exists(m_record->geometricAnnotations(0)->dataPath()));
    EXPECT_FALSE(m_record->pixelwise(0)->hasData());
    EXPECT_FALSE(m_record->geometricAnnotations(0)->hasData());
}

// One scripted run of a failing save: the answers to give, the expected error and the expected
// number of questions.
struct FailureCase
{
    const char *name;
    // File names are relative here because the temporary folder does not exist until the test
    // runs; the test turns them into full paths. An empty name stays empty.
    std::vector<std::tuple<Project::FailureAction, std::string>> answers;
    // When false, the callback installed by SetUp is removed again before the save.
    bool installCallback;
    std::string error;  // "" for success
    size_t questions;
};

class DataSetFailure : public DataSetTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(DataSetFailure, AnswersOfTheFailureCallback)
{
    const FailureCase &c = GetParam();
    // Changes both label layers and the annotations, so the test can tell a save that stopped
    // early from one that went through.
    auto dataSet = loadDataSet(*m_record);
    paint(*dataSet, 0, 1, 5);
    paint(*dataSet, 1, 2, 6);
    annotate(*dataSet);
    for (const auto &answer : c.answers)
        m_answers.emplace_back(
            std::get<0>(answer),
            std::get<1>(answer).empty()
                ? std::string()
                : m_dir.filePath(QString::fromStdString(std::get<1>(answer))).toStdString());
    if (!c.installCallback)
        m_project->setFailureCallback({});
    int saved = 0;
    // Counts the signal because listeners are to hear of the end of a save once, whether it
    // succeeded or not.
    dataSet->signalSaved.connect([&saved] { ++saved; });

    // Switched on after loading and editing, so just the save meets it. Retry lifts it from within
    // the callback; for the other answers the call after the save does, which the second save
    // below needs.
    failQvfWrites(true);
    const auto result = dataSet->save(nullptr);
    failQvfWrites(false);

    // Success is mapped to an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(result.has_value() ? std::string() : result.error(), c.error);
    EXPECT_EQ(saved, 1);
    ASSERT_EQ(m_messages.size(), c.questions);
    if (!m_messages.empty()) {
        EXPECT_EQ(m_messages.front(),
                  "The layers could not be saved. Please check that project folder "
                      + m_dir.path().toStdString()
                      + " is writable and there is enough free space available on the device. "
                        "If the problem persist, the layers can also be exported and imported "
                        "later with the 'Import' action. Discarding the changes will reset all "
                        "layers to the last saved version!");
    }
    if (m_messages.size() > 1) {
        EXPECT_EQ(m_messages[1], "The layers could not be saved to the provided file. Please "
                                 "check that check whether file is writable and try again.");
    }

    // Whatever was given up stays changed: the next save writes every layer.
    const bool written = c.error.empty();
    // The hook does not block annotation files, so a missing one shows that the save gave up
    // altogether after the failed label map and did not carry on with the remaining layers.
    EXPECT_EQ(QFileInfo::exists(m_record->pixelwise(1)->dataPath()), written);
    EXPECT_EQ(QFileInfo::exists(m_record->geometricAnnotations(0)->dataPath()), written);
    // Emptied so that the check after the second save concerns that save alone.
    m_messages.clear();
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(QFileInfo::exists(m_record->pixelwise(0)->dataPath()));
    EXPECT_TRUE(QFileInfo::exists(m_record->pixelwise(1)->dataPath()));
    EXPECT_TRUE(QFileInfo::exists(m_record->geometricAnnotations(0)->dataPath()));
}

// The export to layers.qvf works while the hook is on because its path has no /labels/ part. The
// export into missing/folder fails since that folder is not there, which leads to the second
// question and uses the second answer. Even a successful export ends in an error text, as the
// project itself was not saved.
INSTANTIATE_TEST_SUITE_P(
    Answers, DataSetFailure,
    ::testing::Values(
        FailureCase{"retry_writes_again", {{Project::FailureAction::Retry, ""}}, true, "", 1},
        FailureCase{"discard_stops_the_save",
                    {{Project::FailureAction::Discard, ""}},
                    true,
                    "Saving failed and result has been discarded",
                    1},
        FailureCase{"export_writes_the_layers_file",
                    {{Project::FailureAction::Export, "layers.qvf"}},
                    true,
                    "Results have been exported and been discarded in the project",
                    1},
        FailureCase{"failed_export_asks_again",
                    {{Project::FailureAction::Export, "missing/folder/layers.qvf"},
                     {Project::FailureAction::Discard, ""}},
                    true,
                    "Saving failed and result has been discarded",
                    2},
        FailureCase{"no_callback_discards",
                    {},
                    false,
                    "Internal error: no failureCallback has been registered so results have "
                    "been discarded",
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataSetTest, ExportedLayersFileRestoresEveryLayer)
{
    auto dataSet = loadDataSet(*m_record);
    paint(*dataSet, 0, 1, 5);
    paint(*dataSet, 1, 2, 6);
    annotate(*dataSet);
    const std::string file = m_dir.filePath("export.qvf").toStdString();
    // The failing save is the way to the export here: the callback answers with this file, and
    // save() still reports an error although the file was written.
    m_answers.emplace_back(Project::FailureAction::Export, file);
    failQvfWrites(true);
    ASSERT_FALSE(dataSet->save(nullptr).has_value());
    failQvfWrites(false);

    for (size_t layer = 0; layer < 2; ++layer) {
        // Layers are looked up in the file by their id, not by position, which is why the unknown
        // id further down gets an error of its own.
        const std::string id = m_project->pixelwise(layer)->id().toStdString();
        auto restored = dataSet->restorePixelwiseLayerFromQuarvexFile(file, id);
        ASSERT_TRUE(restored.has_value()) << restored.error();
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(Testing::voxels(**restored, frame),
                      Testing::voxels(*dataSet->pixelwise(layer)->labelMap(), frame));
    }
    // Looks at the loaded layer and not at a restored one: its map still has its usual name after
    // exporting and restoring.
    EXPECT_EQ(dataSet->pixelwise(0)->labelMap()->name(), "Labels");
    auto annotations = dataSet->restoreGeoAnnotationLayerFromQuarvexFile(file, "marks");
    ASSERT_TRUE(annotations.has_value()) << annotations.error();
    EXPECT_EQ(*annotations, dataSet->geometricAnnotations(0)->data());

    // A readable file without the layer and a file that cannot be read give different messages. In
    // the last call the file does not exist and the id is unknown as well, and the file error is
    // the one reported.
    EXPECT_EQ(dataSet->restorePixelwiseLayerFromQuarvexFile(file, "other").error(),
              "The selected QuarvexFile does not contain a labelmap for this layer.");
    EXPECT_EQ(dataSet->restoreGeoAnnotationLayerFromQuarvexFile(file, "other").error(),
              "The selected QuarvexFile does not seem to contain any annotations for this layer");
    EXPECT_EQ(
        dataSet->restorePixelwiseLayerFromQuarvexFile(imagePath().toStdString() + "x", "l").error(),
        "The selected QuarvexFile cannot be loaded");
}

/// CRC-32 with the zlib polynomial, as the qvf container checks every block.
uint32_t crc32Of(const std::string &bytes)
{
    // Starts with all bits set and inverts at the end, as this CRC variant requires. Empty input
    // gives 0, since the inversion undoes the start value.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0 - (crc & 1) is a mask of all ones when the lowest bit is set and zero otherwise, so
        // the polynomial is applied just when a 1 is shifted out. Bits are taken lowest first,
        // which is why the polynomial is in its reversed form.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string littleEndian(uint64_t value, int bytes)
{
    // Lowest byte first: value 1 in 4 bytes gives 01 00 00 00. Higher bytes that do not fit are
    // dropped, and `bytes` may be at most 8 because a wider shift is undefined.
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(uint8_t(value >> (8 * i))));
    return out;
}

/// Splits into lines, dropping a trailing newline, so that a golden file's final newline does
/// not count.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // The loop stops when nothing follows the last newline: "a\nb\n" gives "a" and "b". One final
    // newline is ignored, while "a\n\n" still gives "a" and an empty line. Empty text gives no
    // lines.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline the count is npos, which makes substr take the rest of the
        // text.
        result.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// The layers file is what users keep when a save fails and import later, possibly into another
// version of the application: its header is pinned to a hand-written golden, and the reader must
// accept a file built from that golden alone.
TEST(LayersFileTest, HeaderMatchesTheGoldenAndTheGoldenReadsBack)
{
    QTemporaryDir dir;
    // Built without the fixture, with one label layer, one annotation type and fixed ids, because
    // these end up in the header that is compared with the golden.
    auto project
        = Testing::SampleProjectBuilder(dir.path())
              .projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations)
              .labelLayer("liver", "liver")
              .annotationLayer("marks", "marks",
                               {Testing::annotationType("Tip", GeometricAnnotationKind::Landmark)})
              .build();
    ImageMetadata metadata;
    auto owned = DataDescriptor::create(*project, "Image", metadata, DataSource::ownedFileSource());
    DataDescriptor &record = *owned;
    project->addDummyDescriptor(std::move(owned));
    // One frame of 3 x 2 x 1 gives exactly the six voxels of the hand-made block below.
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*Testing::makeCt(1, 3, 2, 1),
                                            dir.path() + "/data/" + record.identifier() + ".qvf",
                                            true, nullptr));
    auto loaded = DataSet::load(record, nullptr);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    DataSet &dataSet = **loaded;
    auto labels = Seg::createCompatibleLabelMap(*dataSet.image());
    // With x running fastest, voxel (0, 0, 0) is byte 0 and voxel (2, 1, 0) is byte 2 + 1 * 3 = 5,
    // the two places where the payload below has a 1.
    labels->get(0)->mem()->as<uint8_t>()->at(0, 0, 0) = 1;
    labels->get(0)->mem()->as<uint8_t>()->at(2, 1, 0) = 1;
    ASSERT_TRUE(dataSet.pixelwise(0)->setLabels(*labels));
    // 1.0, 0.5 and 0.25 are exact in binary and short in decimal, so the golden can hold them
    // without rounding.
    dataSet.geometricAnnotations(0)->add(0, annotation(0, Eigen::Vector3d(1.0, 0.5, 0.25)));

    const std::string written = dir.filePath("layers.qvf").toStdString();
    ASSERT_TRUE(dataSet.saveLayersToQuarvexFile(written));
    const std::string golden
        = Testing::readFile(QStringLiteral(GOLDEN_DIR "/layers_file_header.xml")).toStdString();
    // Stops at an empty golden, which would otherwise also yield a meaningless hand-made file
    // below.
    ASSERT_FALSE(golden.empty());
    const std::optional<std::string> header = QuarvexFile::headerText(written);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(lines(*header), lines(golden));
    // A file that is not there gives no header text at all, as opposed to an empty one.
    EXPECT_FALSE(QuarvexFile::headerText(dir.filePath("missing.qvf").toStdString()));

    // A file of the golden header, uncompressed, with the six label voxels as its one block.
    const std::string payload("\x01\x00\x00\x00\x00\x01", 6);
    // Builds the container by hand: an 8-byte signature, two 4-byte fields and the header length
    // twice, 32 bytes in all, then the header. The block follows with its length twice, a 4-byte
    // field, the checksum and the data. The two lengths agree because nothing is compressed. The
    // signature and payload strings are given explicit sizes, without which the payload would end
    // at its first zero byte.
    const std::string fromGolden
        = std::string("\x89QVF\r\n\x1A\n", 8) + littleEndian(1, 4) + littleEndian(0, 4)
          + littleEndian(golden.size(), 8) + littleEndian(golden.size(), 8) + golden
          + littleEndian(payload.size(), 8) + littleEndian(payload.size(), 8) + littleEndian(0, 4)
          + littleEndian(crc32Of(payload), 4) + payload;
    const QString path = dir.filePath("golden.qvf");
    {
        // Leaving this scope closes the file, so all bytes are on disk before the reader opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(fromGolden.data(), qint64(fromGolden.size())),
                  qint64(fromGolden.size()));
    }
    // Restored through the dataset loaded above, whose image has the same 3 x 2 x 1 grid as the
    // golden header's label map.
    auto labelMap = dataSet.restorePixelwiseLayerFromQuarvexFile(path.toStdString(), "liver");
    ASSERT_TRUE(labelMap.has_value()) << labelMap.error();
    EXPECT_EQ(Testing::voxels(**labelMap, 0), std::vector<uint8_t>({1, 0, 0, 0, 0, 1}));
    auto marks = dataSet.restoreGeoAnnotationLayerFromQuarvexFile(path.toStdString(), "marks");
    ASSERT_TRUE(marks.has_value()) << marks.error();
    EXPECT_EQ(*marks, dataSet.geometricAnnotations(0)->data());
    ASSERT_EQ(marks->size(), 1u);
    EXPECT_EQ(marks->at(0).size(), 1u);
}

bool isLabelMapFile(const std::string &path)
{
    // Both conditions are needed: label thumbnails also have /labels/ in their path but end in
    // .png, and the image is a qvf file outside that folder.
    return path.find("/labels/") != std::string::npos
           && QString::fromStdString(path).endsWith(".qvf");
}

/// The label of voxel (x, 2, 1) of a frame of the stored label map of a layer.
int storedLabel(const QString &path, int frame, int x)
{
    // Returns -1, which is no label value, when the file cannot be loaded or has too few frames,
    // so the comparison in the test fails without a crash. The position itself is not checked.
    auto stored = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
    if (!stored || frame >= stored->size())
        return -1;
    const SharedImageSet &labels = *stored;
    return labels.get(frame)->mem()->as<uint8_t>()->at(x, 2, 1);
}

// The files get the layers as they were when the save began. The label-map file is written on
// another thread and held after its header, before any frame; meanwhile frames 0 and 2 are
// painted as a brush does. The file holds none of that paint (no mix of two states), the
// loaded layer keeps it, and the next save writes it.
TEST_F(DataSetTest, APaintWhileTheLayersAreWrittenReachesOnlyTheNextSave)
{
    auto dataSet = loadDataSet(*m_record);
    ASSERT_TRUE(dataSet);
    // This edit makes the save write a label-map file. Without such a write the hook would not
    // report `held`, and the main thread would wait for it forever.
    paint(*dataSet, 0, 0, 3);
    const QString labelPath = m_record->pixelwise(0)->dataPath();

    std::mutex mutex;
    std::condition_variable changed;
    // `held` says that the writer has stopped inside the file, `painted` that it may go on. Both
    // are read and set under the mutex.
    bool held = false;
    bool painted = false;
    // Lets the first call for the label map, with nothing written yet, pass and stops at the next
    // one. `held` stays true afterwards, so this happens once and later writes run through.
    // Waiting with a condition covers spurious wake-ups and a notification that comes before the
    // wait.
    AtomicFile::setWriteHookForTesting([&](const std::string &target, size_t written, size_t) {
        if (!isLabelMapFile(target) || written == 0)
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        if (!held) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return painted; });
        }
        return true;
    });
    // The save is split in three: begin() captures the layers on this thread, write() runs on the
    // other one, and finish() is called here after the join. The paint has to come after begin(),
    // or it would belong to this save.
    auto job = DataSet::SaveJob::begin(*dataSet);
    ASSERT_TRUE(job);
    std::thread writer([&job] { (*job)->write(nullptr); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // Writes straight into the voxels as a brush does, past setLabels(). The layer cannot notice
    // that, so incrementDataTimestamp() has to report the change; without it the next save would
    // find nothing to write.
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    labels.get(0)->mem()->as<uint8_t>()->at(4, 2, 1) = 2;
    labels.get(2)->mem()->as<uint8_t>()->at(4, 2, 1) = 2;
    dataSet->pixelwise(0)->incrementDataTimestamp();
    {
        std::lock_guard<std::mutex> lock(mutex);
        painted = true;
    }
    changed.notify_all();
    // The join comes before the hook is removed and before finish(), because the writer uses the
    // hook, the job and the local mutex until it ends.
    writer.join();
    AtomicFile::setWriteHookForTesting({});
    ASSERT_TRUE((*job)->finish(*dataSet).has_value());

    // Voxel x = 3 was painted before begin() and has to be in the file. Voxel x = 4 was painted
    // during the write and has to read 0, in frame 0 as well as in frame 2.
    EXPECT_EQ(storedLabel(labelPath, 0, 3), 1);
    EXPECT_EQ(storedLabel(labelPath, 0, 4), 0);
    EXPECT_EQ(storedLabel(labelPath, 2, 4), 0);
    const SharedImageSet &shown = labels;
    EXPECT_EQ(shown.get(2)->mem()->as<uint8_t>()->at(4, 2, 1), 2);

    // finish() must not mark the later paint as stored: the layer's timestamp has moved on since
    // begin(), so this save writes again.
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_EQ(storedLabel(labelPath, 0, 3), 1);
    EXPECT_EQ(storedLabel(labelPath, 0, 4), 2);
    EXPECT_EQ(storedLabel(labelPath, 2, 4), 2);
}

TEST_F(DataSetTest, IncompatibleStoredLabelMapIsKeptAsideBeforeItIsOverwritten)
{
    const QString labelPath = m_record->pixelwise(0)->dataPath();
    // The map has the right number of frames but a 5x5 grid where the image has 8x6, so it is the
    // size that makes it unusable.
    auto foreign = Seg::createCompatibleLabelMap(*Testing::makeCt(3, 5, 5, 4));
    foreign->get(0)->mem()->as<uint8_t>()->at(1, 1, 1) = 1;
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*foreign, labelPath, true, nullptr));
    // The file was put there without the record's knowledge, so the record has to be told that the
    // layer has data.
    m_record->pixelwise(0)->setHasData(true);
    const QByteArray original = Testing::readFile(labelPath);

    // Has to exist before the load, as it is the load that logs the warning.
    Testing::LogCapture log(Log::Warning);
    auto dataSet = loadDataSet(*m_record);
    size_t warnings = 0;
    // Each match adds 1. Filtering by category keeps warnings from other code out of the count.
    for (const auto &entry : log.entries())
        warnings += entry.category == "Vindra.DataSet" && entry.level == Log::Warning;
    EXPECT_EQ(warnings, 1u);
    const SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    // The layer gets an empty map on the image's own grid in place of the stored one, hence width
    // 8 and no flags.
    EXPECT_EQ(labels.get(0)->descriptor().width, 8);
    EXPECT_EQ(dataSet->pixelwise(0)->hasData(), std::vector<bool>(3, false));

    // Loading alone leaves the stored file; the first save of an edit moves it aside.
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_EQ(Testing::readFile(labelPath), original);
    paint(*dataSet, 0, 0, 3);
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    // The suffix is added to the complete file name, and the bytes have to equal the original, so
    // the user's old labels can still be recovered.
    EXPECT_EQ(Testing::readFile(labelPath + ".incompatible"), original);
    auto written = IO::loadSharedImageSetFromPath(labelPath, QString(), nullptr, nullptr);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->get(0)->descriptor().width, 8);
}

TEST_F(DataSetTest, LayerThatClaimsDataWithoutAFileIsRewrittenOnSave)
{
    // SetUp writes no label file, so this claim is wrong on purpose.
    m_record->pixelwise(1)->setHasData(true);
    auto dataSet = loadDataSet(*m_record);
    // Loading sets the layer one step ahead of the file's timestamp, which makes it count as
    // unsaved. The save then handles the empty layer and corrects the record's flag.
    EXPECT_EQ(dataSet->pixelwise(1)->dataTimestamp(), m_record->pixelwise(1)->fileTimestamp() + 1);
    ASSERT_TRUE(dataSet->save(nullptr).has_value());
    EXPECT_FALSE(m_record->pixelwise(1)->hasData());
}

TEST_F(DataSetTest, SavingIsRefusedWithoutWriting)
{
    auto dataSet = loadDataSet(*m_record);
    paint(*dataSet, 0, 0, 1);
    // Set after the paint, so there is a real unsaved change which the save has to refuse.
    m_record->requestReadOnlyChange(true);
    int signals = 0;
    dataSet->signalBeforeSave.connect([&signals] { ++signals; });
    const auto result = dataSet->save(nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Trying to save data with ID " + m_record->identifier().toStdString()
                                  + ", which is read-only, skipping");
    // The refusal comes before listeners are told of a save, so they do not prepare for one that
    // will not happen.
    EXPECT_EQ(signals, 0);
    EXPECT_FALSE(QFileInfo::exists(m_record->pixelwise(0)->dataPath()));
    EXPECT_FALSE(dataSet->isEditable());
}

TEST_F(DataSetTest, LoadReportsItsWorkThroughTheProgress)
{
    // The project's load watches these tasks for a cancel.
    Testing::RecordingProgress progress;
    auto dataSet = loadDataSet(*m_record, &progress);
    ASSERT_TRUE(dataSet);
    bool sawImageTask = false;
    // One added task is enough; the number and names of the tasks are left open.
    for (const auto &record : progress.records())
        sawImageTask |= record.event == Testing::RecordingProgress::Event::Added;
    EXPECT_TRUE(sawImageTask);
}

TEST_F(DataSetTest, MissingImageGivesNoDataSetAndNoError)
{
    QFile::remove(imagePath());
    auto loaded = DataSet::load(*m_record, nullptr);
    // A missing image is a success with a null dataset, not an error, so callers have to check
    // both the result and the pointer.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, nullptr);
}

TEST_F(DataSetTest, AnnotationEditsKeepFocusAndFlagsConsistent)
{
    auto dataSet = loadDataSet(*m_record);
    auto &marks = *dataSet->geometricAnnotations(0);
    const auto point = [](double x) { return annotation(0, Eigen::Vector3d(x, 0, 0)); };
    // Frame 1 then holds x = 0, 1 and 2 at indices 0, 1 and 2; the removals below count on this
    // order.
    for (double x : {0.0, 1.0, 2.0})
        marks.add(1, point(x));
    const uint64_t stamp = marks.dataTimestamp();
    // Valid frames are 0 to 2. The call has no effect, and the unchanged timestamp shows that the
    // layer does not become unsaved by it.
    marks.add(3, point(9.0));  // no such frame
    EXPECT_EQ(marks.dataTimestamp(), stamp);

    ASSERT_TRUE(marks.setFocus(1, 2));
    // Setting the same focus again returns false, as nothing changed.
    EXPECT_FALSE(marks.setFocus(1, 2));
    // Removing index 1 moves the focused annotation from index 2 to 1, and the focus follows it,
    // so the same annotation stays focused.
    marks.remove(1, 1);
    EXPECT_EQ(marks.focus(), DataSet::GeometricAnnotationData::Focus(1, 1));
    std::vector<std::string> order;
    // Connected after the first removal, so the list covers the last two removals alone.
    marks.signalFocusChanged.connect([&order] { order.push_back("focus"); });
    marks.signalAnnotationRemoved.connect(
        [&order](GeometricAnnotation, uint64_t, uint64_t) { order.push_back("removed"); });
    marks.signalHasDataChanged.connect([&order] { order.push_back("flags"); });
    marks.signalDataTimestampChanged.connect([&order](uint64_t) { order.push_back("stamp"); });
    // Index 1 is the focused annotation, so the focus is dropped first, then the removal and the
    // new timestamp are reported. The next call removes the last one in the frame: no focus is
    // left to drop, but the frame's flag changes, which adds "flags" before "stamp".
    marks.remove(1, 1);
    marks.remove(1, 0);
    EXPECT_EQ(order,
              (std::vector<std::string>{"focus", "removed", "stamp", "removed", "flags", "stamp"}));
    EXPECT_EQ(marks.hasData(), std::vector<bool>(3, false));

    // A single list is filled up with empty ones to the three frames. Four lists are more than the
    // dataset has frames, so that call leaves the earlier data in place.
    marks.setData({{point(1.0)}});
    EXPECT_EQ(marks.data().size(), 3u);
    EXPECT_EQ(marks.hasData(), (std::vector<bool>{true, false, false}));
    marks.setData(DataSet::AnnotationFrames(4));  // more lists than frames
    EXPECT_EQ(marks.hasData(), (std::vector<bool>{true, false, false}));
}

TEST_F(DataSetTest, LabelEditsKeepFrameInformation)
{
    auto dataSet = loadDataSet(*m_record);
    auto &liver = *dataSet->pixelwise(0);
    // The map is 4 voxels wide where the image has 8, so it is refused and the timestamp stays at
    // 0.
    EXPECT_FALSE(liver.setLabels(*Seg::createCompatibleLabelMap(*Testing::makeCt(3, 4, 6, 4))));
    EXPECT_EQ(liver.dataTimestamp(), 0u);

    // A direct write leaves the flags behind; refreshFlagsByHistogram() brings those of frame 2 up
    // to date and marks the frame as annotated.
    liver.labelMap()->get(2)->mem()->as<uint8_t>()->at(0, 0, 0) = 1;
    liver.refreshFlagsByHistogram(2);
    // Used again after clearLabels(), so clearing has to keep this component and its map alive. An
    // annotated frame stays marked even when its labels are gone.
    const auto *frameInfo = liver.labelMap()->components().get<FrameInfoDataComponent>();
    ASSERT_NE(frameInfo, nullptr);
    EXPECT_EQ(frameInfo->frameType(2), FrameInfoDataComponent::Annotated);

    int flagSignals = 0;
    liver.signalHasDataChanged.connect([&flagSignals] { ++flagSignals; });
    liver.clearLabels();
    EXPECT_EQ(flagSignals, 1);
    EXPECT_EQ(liver.hasData(), std::vector<bool>(3, false));
    // One step in total since loading: the refused map, the direct write and the flag refresh did
    // not add to it.
    EXPECT_EQ(liver.dataTimestamp(), 1u);
    EXPECT_EQ(frameInfo->frameType(2), FrameInfoDataComponent::Annotated);
}

TEST_F(DataSetTest, VolumesCarryTheRecordsThreeDimensionalWindowing)
{
    struct Case
    {
        const char *what;
        int slices;
        ViewerMetadata stored;
        bool has3dOptions;
    };
    // The stored values are window and level for 2D, then window and level for 3D. With one slice
    // there is nothing to show in 3D, so no such options are expected.
    const Case cases[] = {
        {"volume with stored values", 3, {400.0, 40.0, 500.0, 70.0, {}}, true},
        {"single slice", 1, {400.0, 40.0, 0.0, 0.0, {}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites the image file in each round, so that the same record is loaded once as a
        // volume and once as a single slice.
        ASSERT_TRUE(IO::saveSharedImageSetToQvf(*Testing::makeCt(3, 8, 6, c.slices), imagePath(),
                                                true, nullptr));
        // Has to be set before loading, as the load copies the stored values into the image's
        // display options.
        DataDescriptor::WriteBack(*m_record).setViewerMetadata(c.stored);
        auto dataSet = loadDataSet(*m_record);
        ASSERT_TRUE(dataSet);
        const auto *options3d = dataSet->image()->components().get<DisplayOptions3d>();
        ASSERT_EQ(options3d != nullptr, c.has3dOptions);
        EXPECT_EQ(dataSet->image()->components().get<DisplayOptions2d>()->window(), 400.0);

        // Edits of the display options reach the record.
        dataSet->image()->components().get<DisplayOptions2d>()->setLevel(45.0);
        if (c.has3dOptions) {
            EXPECT_EQ(options3d->window(), 500.0);
            EXPECT_EQ(options3d->level(), 70.0);
            dataSet->image()->components().get<DisplayOptions3d>()->setWindow(800.0);
        }
        EXPECT_TRUE(dataSet->viewerSettingsChanged());
        const ViewerMetadata &viewer = m_record->viewerMetadata();
        EXPECT_EQ(viewer.level2d, 45.0);
        // Only the 3D window is edited, so for the volume it becomes 800 while the level keeps its
        // stored 70. The single slice leaves both at 0.
        EXPECT_EQ(viewer.window3d, c.has3dOptions ? 800.0 : 0.0);
        EXPECT_EQ(viewer.level3d, c.has3dOptions ? 70.0 : 0.0);
    }
}

TEST_F(DataSetTest, AutomaticWindowingCoversTheThreeDimensionalOptions)
{
    // Default metadata holds no windowing to apply, so the load has to work it out from the image.
    DataDescriptor::WriteBack(*m_record).setViewerMetadata(ViewerMetadata{});
    auto dataSet = loadDataSet(*m_record);
    ASSERT_TRUE(dataSet);
    const auto *options2d = dataSet->image()->components().get<DisplayOptions2d>();
    const auto *options3d = dataSet->image()->components().get<DisplayOptions3d>();
    ASSERT_NE(options3d, nullptr);
    EXPECT_GT(options2d->window(), 0.0);
    // The 3D options take over the computed 2D pair, so both views start with the same contrast.
    EXPECT_EQ(options3d->window(), options2d->window());
    EXPECT_EQ(options3d->level(), options2d->level());
}

TEST_F(DataSetTest, AnImageInMemoryGivesItsWindowingToTheRecord)
{
    struct Case
    {
        const char *what;
        int slices;
        double window3d;
        double level3d;
    };
    const Case cases[] = {
        {"volume keeps its 3D options", 3, 900.0, 90.0},
        {"single slice leaves the 3D pair at zero", 1, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the record in each round; otherwise the 3D values of the volume would still be
        // there when the single slice expects zeros.
        DataDescriptor::WriteBack(*m_record).setViewerMetadata(ViewerMetadata{});
        auto image = Testing::makeCt(3, 8, 6, c.slices);
        auto *options2d = image->components().getOrCreate<DisplayOptions2d>();
        options2d->setWindow(300.0);
        options2d->setLevel(30.0);
        // Set for the single slice too, so the zeros expected there show that the load leaves the
        // pair out on purpose.
        auto *options3d = image->components().getOrCreate<DisplayOptions3d>();
        options3d->setWindow(900.0);
        options3d->setLevel(90.0);

        // Here the image comes from memory and its options go to the record, the opposite
        // direction to loading from a file. The final true hands the image over to the dataset.
        auto dataSet = DataSet::load(*m_record, std::move(image), {}, true);
        ASSERT_TRUE(dataSet);
        const ViewerMetadata &viewer = m_record->viewerMetadata();
        EXPECT_EQ(viewer.window2d, 300.0);
        EXPECT_EQ(viewer.level2d, 30.0);
        EXPECT_EQ(viewer.window3d, c.window3d);
        EXPECT_EQ(viewer.level3d, c.level3d);
    }
}

TEST_F(DataSetTest, AHostsImageAndLabelMapsAreNeverDeletedByTheDataSet)
{
    // The host keeps and deletes what it hands in; a double delete aborts the test.
    auto image = Testing::makeCt(3, 8, 6, 2);
    // `image` and `labelMap` stay owners for the whole test, although the same pointers are also
    // wrapped in unique_ptrs below. With false as the last argument, load() has to let go of these
    // without deleting.
    auto labelMap = Seg::createCompatibleLabelMap(*image);
    {
        // The inner scope destroys the dataset while the host's objects are still alive, so a
        // wrong delete would happen before the checks at the end.
        std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
        labelMaps.emplace_back(labelMap.get());
        auto dataSet = DataSet::load(*m_record, std::unique_ptr<SharedImageSet>(image.get()),
                                     std::move(labelMaps), false);
        ASSERT_TRUE(dataSet);
        // The same addresses come back, so the dataset works on the host's objects and not on
        // copies; the first map goes to layer 0.
        EXPECT_EQ(dataSet->image(), image.get());
        ASSERT_NE(dataSet->pixelwise(0), nullptr);
        EXPECT_EQ(dataSet->pixelwise(0)->labelMap(), labelMap.get());
    }
    // An image without a frame is refused and still belongs to the host.
    auto empty = std::make_unique<SharedImageSet>();
    // Refusal is a path of its own: no dataset exists that could release the pointer, so load()
    // has to do it before returning null. Reading the sizes afterwards uses the objects once more.
    EXPECT_EQ(DataSet::load(*m_record, std::unique_ptr<SharedImageSet>(empty.get()), {}, false),
              nullptr);
    EXPECT_EQ(empty->size(), 0);
    EXPECT_EQ(image->size(), 3);
}

}  // namespace
