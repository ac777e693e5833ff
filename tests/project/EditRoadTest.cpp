/*
 * Edits datasets of a project, saves them, and checks both what reaches the project folder and
 * what a second project reads back from it. A DataDescriptor is the project's lasting record of a
 * dataset, while a DataSet holds the loaded image, label maps and annotations that are edited. In
 * the tests that reopen the folder, the order matters: edit the DataSet, save it, write the
 * project file, then reopen. One further test writes no project file and checks that label maps
 * follow the frame selected in their image.
 */
#include "LoadedProjectFixture.h"
#include "dataset/FrameInfoDataComponent.h"
#include "io/ImageLoading.h"

#include <Quarvex/Data/DisplayOptions2d.h>

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <vector>

namespace Quarvex {
namespace {

// The parameter takes the type of the geometry field itself, so callers can pass a point, a box or
// a line segment directly and let it convert.
GeometricAnnotation annotation(uint64_t type, decltype(GeometricAnnotation::geometry) geometry)
{
    GeometricAnnotation result;
    result.type = type;
    result.geometry = std::move(geometry);
    return result;
}

/// Inode, modification time and bytes of every file below a folder: a file replaced or
/// rewritten in place changes its entry.
std::map<QString, std::tuple<ino_t, int64_t, QByteArray>> snapshot(const QString &folder)
{
    // Keyed by path, so a file that appears or vanishes between two snapshots also makes them
    // unequal. Hidden files are listed too, which catches leftovers with a leading dot.
    std::map<QString, std::tuple<ino_t, int64_t, QByteArray>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info
        {
        };
        ::stat(QFile::encodeName(path).constData(), &info);
        // Seconds and nanoseconds are joined into one count, so two writes within the same second
        // still differ where the file system records finer times.
        files[path]
            = {info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
               Testing::readFile(path)};
    }
    return files;
}

/// The road of one edit without a window: a project owning a 3-frame image; load the dataset,
/// paint a layer, place landmarks, a box and a line, save, and open the folder afresh.
class EditRoadTest : public Testing::LoadedProjectFixture
{
};

TEST_F(EditRoadTest, LoadEditSaveAndReopen)
{
    createProject();
    DataDescriptor *record = addDataset("Scan", Testing::makeCt(3, 8, 6, 4).get());
    const QString id = record->identifier();
    ASSERT_TRUE(writeProjectFile());
    int labelMapsAnnounced = 0;
    SignalReceiver receiver;
    m_project->signalLabelMapChanged.connect(
        &receiver, [&](const DataDescriptor *, const QString &) { ++labelMapsAnnounced; });

    // The result wraps a pointer: the first star below unwraps the result, the second the DataSet.
    // On failure it carries an error text instead, so it must be tested before it is unwrapped.
    auto loaded = m_project->loadDataSet(*record, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    DataSet &dataSet = **loaded;
    // Layer 0 is painted in frames 0 and 2. Frame 1 and the whole of layer 1 stay untouched, and
    // the checks below rely on both gaps.
    paint(dataSet, 0, 0, 1);
    paint(dataSet, 0, 2, 6, 4, 3);
    // A reference into the loaded dataset, used again at the end as the expected value for the
    // reopened annotations.
    auto &marks = *dataSet.geometricAnnotations(0);
    marks.add(0, annotation(0, Eigen::Vector3d(1.0, 2.0, 3.0)));
    // Frame 1 gets two annotations of different types, this landmark and the box after it, which
    // shows that a frame can hold a mixed list.
    marks.add(1, annotation(0, Eigen::Vector3d(-1.5, 0.25, 6.0)));
    marks.add(
        1, annotation(1, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(2, 3, 4))));
    marks.add(2, annotation(
                     2, Geometry::LineSegment(Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(3, 1, 0))));
    // The user also adjusts the window, which the dataset thumbnail follows.
    dataSet.image()->components().get<DisplayOptions2d>()->setWindow(321.0);

    const auto saved = dataSet.save(nullptr);
    ASSERT_TRUE(saved) << saved.error();
    // Written after save(), because saving also changes the record: the new window value, for one,
    // ends up in its viewer metadata and must be found again after reopening.
    ASSERT_TRUE(writeProjectFile());

    // The checks use the record, not the loaded dataset: layer 0 was painted, layer 1 was not.
    const auto &liver = *record->pixelwise(0);
    const auto &lesion = *record->pixelwise(1);
    const auto &markRecord = *record->geometricAnnotations(0);
    EXPECT_EQ(liver.dataPath(), m_folder + "/labels/liver/" + id + ".qvf");
    EXPECT_EQ(markRecord.dataPath(), m_folder + "/geometricAnnotations/marks/" + id + ".txt");
    for (const QString &file :
         {liver.dataPath(), liver.thumbnailPath(), record->thumbnailPath(), markRecord.dataPath()})
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    // A layer without any painted voxel gets neither a label file nor a thumbnail, though its
    // record still names the paths.
    EXPECT_FALSE(QFileInfo::exists(lesion.dataPath()));
    EXPECT_FALSE(QFileInfo::exists(lesion.thumbnailPath()));
    EXPECT_TRUE(liver.hasData());
    EXPECT_FALSE(lesion.hasData());
    EXPECT_TRUE(markRecord.hasData());
    // The record's file timestamp and the loaded layer's data timestamp agree once a layer is
    // saved. They must agree for the unpainted layer as well, although it has no file.
    EXPECT_EQ(liver.fileTimestamp(), dataSet.pixelwise(0)->dataTimestamp());
    EXPECT_EQ(markRecord.fileTimestamp(), dataSet.geometricAnnotations(0)->dataTimestamp());
    EXPECT_GT(liver.fileTimestamp(), 0u);
    EXPECT_EQ(lesion.fileTimestamp(), dataSet.pixelwise(1)->dataTimestamp());
    EXPECT_GT(record->latestEditTime(), 0u);
    // One announcement for two layers: the unpainted one stays silent.
    EXPECT_EQ(labelMapsAnnounced, 1);
    EXPECT_EQ(record->viewerMetadata().window2d, 321.0);
    EXPECT_FALSE(dataSet.viewerSettingsChanged());

    // A second save with nothing changed touches no file and announces nothing.
    const auto before = snapshot(m_folder);
    ASSERT_TRUE(dataSet.save(nullptr));
    EXPECT_EQ(snapshot(m_folder), before);
    EXPECT_EQ(labelMapsAnnounced, 1);

    // A fresh project reading the folder sees the same voxels and annotations.
    const auto fresh = reopen();
    DataDescriptor *freshRecord = fresh->findDescriptorFromID(id);
    ASSERT_NE(freshRecord, nullptr);
    EXPECT_TRUE(freshRecord->pixelwise(0)->hasData());
    EXPECT_FALSE(freshRecord->pixelwise(1)->hasData());
    EXPECT_EQ(freshRecord->viewerMetadata().window2d, 321.0);
    EXPECT_TRUE(freshRecord->geometricAnnotations(0)->hasData());
    auto reloaded = fresh->loadDataSet(*freshRecord, nullptr);
    ASSERT_TRUE(reloaded) << reloaded.error();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(Testing::voxels(*(*reloaded)->pixelwise(0)->labelMap(), frame),
                  Testing::voxels(*dataSet.pixelwise(0)->labelMap(), frame));
        // The layer without a file loads as an all-zero label map of full size, 8 * 6 * 4 = 192
        // voxels per frame.
        EXPECT_EQ(Testing::voxels(*(*reloaded)->pixelwise(1)->labelMap(), frame),
                  std::vector<uint8_t>(8 * 6 * 4, 0));
    }
    // One flag per frame: frames 0 and 2 were painted, frame 1 was not.
    EXPECT_EQ((*reloaded)->pixelwise(0)->hasData(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ((*reloaded)->geometricAnnotations(0)->data(), marks.data());
    EXPECT_EQ((*reloaded)->geometricAnnotations(0)->data()[1].size(), 2u);
    // Opening is no edit: the reopened dataset has nothing to write.
    EXPECT_EQ((*reloaded)->pixelwise(0)->dataTimestamp(),
              freshRecord->pixelwise(0)->fileTimestamp());
}

TEST_F(EditRoadTest, LabelMapsOfADatasetFromMemoryFollowTheFocusFrame)
{
    createProject();
    DataDescriptor *record = addDataset("Scan", nullptr);
    // The record has no image of its own here; the three-frame image is handed straight to load().
    auto dataSet = DataSet::load(*record, Testing::makeCt(3, 4, 3, 2), {}, true);
    ASSERT_NE(dataSet, nullptr);
    // Looks the label maps up on each call. Rebuilding the layers replaces these objects, so a
    // pointer kept from before would refer to the old ones.
    const auto labelFocus = [&] {
        return std::vector<int>{dataSet->pixelwise(0)->labelMap()->selection().focus(),
                                dataSet->pixelwise(1)->labelMap()->selection().focus()};
    };
    dataSet->image()->selection().setFocus(1);
    EXPECT_EQ(labelFocus(), (std::vector<int>{1, 1}));
    // A layer change rebuilds the layer objects with new label maps.
    ASSERT_FALSE(dataSet->recreateLayerData(nullptr));
    // Frame 2 differs from the focus at the time of the rebuild. New label maps that merely copied
    // the old focus, without following the image, would still report 1.
    dataSet->image()->selection().setFocus(2);
    EXPECT_EQ(labelFocus(), (std::vector<int>{2, 2}));
}

TEST_F(EditRoadTest, FrameMarksSurviveRepeatedEditSaveAndReopen)
{
    using Type = FrameInfoDataComponent::Type;
    createProject();
    // Only the identifier is kept, since each session works with another project object and must
    // look the record up again.
    const QString id = addDataset("Scan", Testing::makeCt(4, 8, 6, 4).get())->identifier();
    ASSERT_TRUE(writeProjectFile());

    // Each session opens the folder afresh, checks the marks of the sessions before it, edits
    // one more frame and saves.
    std::map<uint64_t, Type> expected;
    std::unique_ptr<Project> project;
    for (int session = 0; session < 3; ++session) {
        // The first session takes over the fixture's project, which leaves m_project empty from
        // then on. Later sessions replace the project; the DataSet of the previous session is
        // local to the loop body and is already gone by then.
        project = session == 0 ? std::move(m_project) : reopen();
        DataDescriptor *record = project->findDescriptorFromID(id);
        ASSERT_NE(record, nullptr);
        auto loaded = project->loadDataSet(*record, nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        SharedImageSet &labelMap = *(*loaded)->pixelwise(0)->labelMap();
        // Session 1 expects frames 0 and 3, session 2 expects 0, 1 and 3. The marks of the last
        // session are checked after the loop.
        if (session > 0) {
            const auto *info = labelMap.components().get<FrameInfoDataComponent>();
            ASSERT_NE(info, nullptr) << "session " << session;
            // Compares the whole map, so a mark on an unedited frame fails as well as a missing
            // one.
            EXPECT_EQ(info->frameTypes(),
                      (std::unordered_map<uint64_t, Type>(expected.begin(), expected.end())));
        }
        paint(**loaded, 0, session, 1);
        expected[uint64_t(session)] = Type::Annotated;
        if (session == 0) {
            // A propagation tool fills frame 3 from frame 0.
            labelMap.get(3)->mem()->as<uint8_t>()->at(1, 2, 1) = 1;
            (*loaded)->pixelwise(0)->setHasData(3, true, true);
            expected[3] = Type::Propagated;
        }
        const auto saved = (*loaded)->save(nullptr);
        ASSERT_TRUE(saved) << saved.error();
        // The project file is built from the local project, because m_project was moved from in
        // the first session.
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(db)));
    }

    // The stored label map holds exactly one frame-information block.
    const auto stored = IO::loadSharedImageSetFromPath(
        project->findDescriptorFromID(id)->pixelwise(0)->dataPath(), QString(), nullptr, nullptr);
    ASSERT_NE(stored, nullptr);
    // Counted by identifier over all components, since asking for the component by type yields one
    // block and would not reveal a duplicate.
    int blocks = 0;
    for (const DataComponentBase *component : stored->components().all())
        blocks += component->id() == "FrameInfoDataComponent";
    EXPECT_EQ(blocks, 1);
    const auto *info = stored->components().get<FrameInfoDataComponent>();
    ASSERT_NE(info, nullptr);
    // Four marks are expected: frames 0, 1 and 2 annotated, frame 3 propagated. With equal sizes,
    // checking each expected entry also rules out extra ones.
    EXPECT_EQ(info->frameTypes().size(), expected.size());
    for (const auto &[frame, type] : expected)
        EXPECT_EQ(info->frameType(frame), type) << "frame " << frame;
}

}  // namespace
}  // namespace Quarvex
