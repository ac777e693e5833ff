/*
 * Exercises what a project does to its folder on disk: applying changed settings, moving, deleting
 * datasets, removing subfolders and laying out a new project. Most tests share a fixture that
 * builds a sample project in a temporary folder, plants a file in each known entry and keeps a
 * snapshot as the baseline. A test then triggers one operation and checks three things against
 * each other: the returned flag, the signals collected by a spy and a fresh snapshot of the files.
 * The rename function can be replaced to provoke failures a test machine would not produce by
 * itself; it is not tied to one project, so it has to be put back after each test.
 */
#include "project/ProjectFolder.h"

#include "ProjectSignalSpy.h"
#include "dataset/DataDescriptorIntake.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>

using Names = std::vector<std::string>;

namespace Quarvex {
namespace {

/// Relative path → content of every file below folder, hidden ones included.
std::map<QString, QByteArray> snapshot(const QString &folder)
{
    // Keys are relative to the folder, so snapshots taken before and after a move compare equal
    // although the absolute paths differ. Only files are listed: an empty folder leaves no trace
    // here, and a folder that does not exist gives an empty map.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// Each test gets its own folder and project, with `m_before` as the state that refused operations
// have to leave untouched.
class ProjectFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = Testing::sampleProject(m_folder);
        // One file in every entry that a move carries over, and the project file.
        for (const char *entry :
             {"lock", "data/a.qvf", "experiments/run/a.qvf", "thumbnails/data/a.png",
              "geometricAnnotations/marks/a.txt", "project.xml"})
            Testing::writeFile(m_folder + "/" + entry, entry);
        // Taken last, so the baseline holds the planted files too. Each of them contains its own
        // relative path, so a file that ends up under another name shows as a difference.
        m_before = snapshot(m_folder);
    }
    // An empty function brings back the system's rename. Without this, a replacement would stay in
    // force for later tests, and the one set in the moving test refers to a loop variable that is
    // gone by then.
    void TearDown() override { ProjectFolder::setRenameFunction({}); }

    // An update that repeats the current settings, so a test can alter single fields and attribute
    // the outcome to them. The values are filled in by position and must follow the field order of
    // `SettingsUpdate`.
    Project::SettingsUpdate unchanged() const
    {
        const auto &s = m_project->settings();
        return {s.name, s.path, s.disabledActions, s.dataType};
    }

    Testing::TemporaryDirectory m_dir;
    QString m_folder = QString::fromStdString(m_dir.file("project"));
    std::unique_ptr<Project> m_project;
    std::map<QString, QByteArray> m_before;
};

TEST_F(ProjectFolderTest, ReadOnlyProjectRefusesEveryChange)
{
    // The settings come from the live project, because the `project.xml` in the folder holds only
    // placeholder text and could not be parsed.
    Properties block;
    m_project->configuration(&block);
    auto readOnly = Project::loadLocalProject(m_folder, block, true);
    auto update = unchanged();
    // Name, path and disabled actions change in one call, so one accepted field would already show
    // in the checks below.
    update.name = "Other";
    update.path = m_dir.file("elsewhere").c_str();
    update.disabledActions = "";
    EXPECT_FALSE(readOnly->applySettingsChange(update));
    EXPECT_EQ(readOnly->settings().name, "Sample");
    EXPECT_EQ(readOnly->settings().disabledActions, "Brush");
    EXPECT_EQ(snapshot(m_folder), m_before);
}

TEST_F(ProjectFolderTest, RenameAndDisabledActions)
{
    Testing::ProjectSignalSpy spy(*m_project);
    auto update = unchanged();
    update.disabledActions = "Brush;Eraser";
    // False does not mean refused here: the new actions are in force on the next line. The result
    // is true for the rename below, which also emits a signal.
    EXPECT_FALSE(m_project->applySettingsChange(update));
    EXPECT_EQ(m_project->settings().disabledActions, "Brush;Eraser");
    EXPECT_EQ(spy.take(), Names{});

    update.name = "Renamed";
    EXPECT_TRUE(m_project->applySettingsChange(update));
    EXPECT_EQ(m_project->settings().name, "Renamed");
    EXPECT_EQ(spy.take(), Names{"Renamed"});
}

TEST_F(ProjectFolderTest, NarrowingDataTypesDeletesOnlyIncompatibleDatasets)
{
    Testing::ProjectSignalSpy spy(*m_project);
    // Identifiers are copied because the records of incompatible datasets are destroyed by the
    // update. Positions 0 and 4 of the five sample datasets are the ones that fit the narrower
    // type.
    std::vector<QString> kept{m_project->descriptors()[0]->identifier(),
                              m_project->descriptors()[4]->identifier()};
    const QString labelFile = m_project->descriptors()[0]->pixelwise(0)->dataPath();
    auto update = unchanged();
    update.dataType = ProjectDataType::Data2DSingleChannel;
    EXPECT_TRUE(m_project->applySettingsChange(update));

    ASSERT_EQ(m_project->descriptors().size(), 2u);
    EXPECT_EQ(m_project->descriptors()[0]->identifier(), kept[0]);
    EXPECT_EQ(m_project->descriptors()[1]->identifier(), kept[1]);
    EXPECT_TRUE(QFileInfo::exists(labelFile));
    // Five datasets minus the two kept gives three single announcements, followed by one closing
    // signal for the whole batch.
    EXPECT_EQ(spy.take(), (Names{"BeforeDescriptorDeleted", "BeforeDescriptorDeleted",
                                 "BeforeDescriptorDeleted", "DescriptorsDeleted"}));
}

TEST_F(ProjectFolderTest, MovingIntoAnEmptyFolderCarriesEverything)
{
    struct Row
    {
        const char *name;
        int renameError;  // 0: the system's rename
    };
    std::vector<QString> moved;
    m_project->signalMoved.connect([&](const QString &from, const QString &to) {
        moved = {from, to};
    });
    // Both moves use the same project, so the second starts where the first ended. The order
    // matters: a row with error 0 does not clear an earlier replacement, so the row using the
    // system's rename has to come first.
    for (const Row &row : {Row{"same file system", 0}, Row{"across file systems", EXDEV}}) {
        SCOPED_TRACE(row.name);
        // EXDEV is the error a rename gives across file systems, so the move can only succeed by
        // copying the files and removing the originals.
        if (row.renameError)
            ProjectFolder::setRenameFunction(
                [&](const QString &, const QString &) { return row.renameError; });
        const QString oldFolder = m_project->settings().path;
        // The "/./" part checks that the stored and the signalled path are the cleaned ones, not
        // the text that was passed in.
        const QString target = QString::fromStdString(m_dir.file(row.name)) + "/./new";
        Testing::ProjectSignalSpy spy(*m_project);

        auto update = unchanged();
        update.path = target;
        EXPECT_TRUE(m_project->applySettingsChange(update));

        const QString cleaned = QDir::cleanPath(target);
        EXPECT_EQ(m_project->settings().path, cleaned);
        EXPECT_EQ(moved, (std::vector<QString>{oldFolder, cleaned}));
        EXPECT_EQ(spy.take(), Names{"Moved"});
        // The move does not carry `project.xml` over, so it is missing from the new folder, and
        // the old one disappears together with it.
        auto expected = m_before;
        expected.erase("project.xml");
        EXPECT_EQ(snapshot(cleaned), expected);
        EXPECT_FALSE(QFileInfo::exists(oldFolder));

        // Puts the project file back so that the next round starts from a complete folder again.
        Testing::writeFile(cleaned + "/project.xml", "project.xml");
        m_before = snapshot(cleaned);
    }
}

TEST_F(ProjectFolderTest, MovesThatCannotHappenLeaveTheProjectWhereItWas)
{
    const QString occupied = QString::fromStdString(m_dir.file("occupied"));
    Testing::writeFile(occupied + "/someone-else.txt");
    const QString blocked = QString::fromStdString(m_dir.file("blocked"));
    struct Row
    {
        const char *name;
        QString target;
        std::function<int(const QString &, const QString &)> rename;
        std::string log;
        QString leftInTarget;
    };
    // One row expects a message at Info level, so the test must not depend on the level the run
    // was started with. The old level is restored at the end.
    const int level = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    const std::vector<Row> rows{
        {"target not empty", occupied, {}, "Target directory is not empty", "someone-else.txt"},
        {"data cannot be moved", blocked,
         [](const QString &from, const QString &to) {
             // Only the data folder refuses to move. Other entries are really renamed, so the
             // unchanged snapshot below also requires those already moved to be brought back.
             if (from.endsWith("/data"))
                 return EACCES;
             // `std::rename` reports failure through `errno`, while a replacement function returns
             // the error code itself, with 0 for success.
             return std::rename(QFile::encodeName(from).constData(),
                                QFile::encodeName(to).constData())
                            == 0
                        ? 0
                        : errno;
         },
         "Could not move project directory", ""},
        {"copy across file systems fails", blocked,
         [](const QString &from, const QString &to) {
             // The copy fallback cannot write into a folder that is a file.
             if (from.endsWith("/experiments"))
                 Testing::writeFile(to + "/run");
             return EXDEV;
         },
         "Could not move project directory", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ProjectFolder::setRenameFunction(row.rename);
        Testing::ProjectSignalSpy spy(*m_project);
        Testing::LogCapture log;
        auto update = unchanged();
        update.path = row.target;
        EXPECT_FALSE(m_project->applySettingsChange(update));
        EXPECT_EQ(m_project->settings().path, m_folder);
        EXPECT_EQ(snapshot(m_folder), m_before);
        EXPECT_EQ(spy.take(), Names{});
        const auto left = snapshot(row.target);
        // An empty `leftInTarget` marks the rows that fail during the move and log an error;
        // otherwise the target is turned down beforehand with an Info message.
        if (row.leftInTarget.isEmpty()) {
            EXPECT_TRUE(log.contains(Log::Error, "", row.log));
            // Only the project's own files must be gone from the target. The file
            // `experiments/run` planted by the copy row may stay: the baseline knows
            // `experiments/run/a.qvf`, but no file of that shorter name.
            for (const auto &[path, bytes] : left)
                EXPECT_FALSE(m_before.count(path)) << path.toStdString();
        } else {
            EXPECT_TRUE(log.contains(Log::Info, "", row.log));
            EXPECT_EQ(left.size(), 1u);
        }
        // Two rows share this target, and a leftover from one would make the next fail as "not
        // empty" instead of for its own reason.
        QDir(blocked).removeRecursively();
    }
    Log::setGlobalLevel(level);
}

TEST_F(ProjectFolderTest, DeletionRemovesOwnFilesAndNothingOutsideTheFolder)
{
    // A linked image in a sibling folder whose name starts with the project's name.
    const QString sibling = m_folder + "-images/linked.nii";
    Testing::writeFile(sibling);
    DataDescriptor &linked = *m_project->descriptors()[1];
    DataSource linkedSource = linked.dataSource();
    linkedSource.path = sibling.toStdString();
    DataDescriptorIntake::setDataSource(linked, linkedSource);
    DataDescriptor &owned = *m_project->descriptors()[0];
    DataDescriptorIntake::setDataSource(owned, DataSource::ownedFileSource());
    const QString id = owned.identifier();
    // The paths are worked out before the deletion, since they depend on the record, which no
    // longer exists afterwards.
    const std::vector<QString> ownFiles{m_folder + "/data/" + id + ".qvf",
                                        m_folder + "/thumbnails/data/" + id + ".png",
                                        owned.pixelwise(0)->dataPath(),
                                        owned.pixelwise(1)->dataPath(),
                                        m_folder + "/thumbnails/labels/lesion/" + id + ".png",
                                        owned.geometricAnnotations(0)->dataPath()};
    for (const QString &file : ownFiles)
        Testing::writeFile(file);

    Testing::ProjectSignalSpy spy(*m_project);
    std::vector<const DataDescriptor *> announced;
    m_project->signalBeforeDescriptorDeleted.connect(
        [&](const DataDescriptor *d) { announced.push_back(d); });
    DataDescriptor *ownedPtr = &owned;
    DataDescriptor *linkedPtr = &linked;
    // An address that belongs to no record of the project. It points at a plain int, so it may be
    // compared but not read as a record.
    int foreignValue = 0;
    auto *foreign = reinterpret_cast<DataDescriptor *>(&foreignValue);
    // Four pointers, two real records: the foreign one is skipped and the repeated one counts
    // once, so two announcements come, in the order given.
    EXPECT_TRUE(m_project->deleteDescriptors({ownedPtr, foreign, ownedPtr, linkedPtr}));

    EXPECT_EQ(announced, (std::vector<const DataDescriptor *>{ownedPtr, linkedPtr}));
    EXPECT_EQ(spy.take(),
              (Names{"BeforeDescriptorDeleted", "BeforeDescriptorDeleted", "DescriptorsDeleted"}));
    EXPECT_EQ(m_project->descriptors().size(), 3u);
    for (const QString &file : ownFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    // The sibling's path begins with the text of the project folder's path, so a plain prefix
    // comparison would take it for a file inside.
    EXPECT_TRUE(QFileInfo::exists(sibling));

    // With nothing to delete, the result is false and not even the closing signal is sent.
    EXPECT_FALSE(m_project->deleteDescriptors({}));
    EXPECT_FALSE(m_project->deleteDescriptors({foreign}));
    EXPECT_EQ(spy.take(), Names{});
}

TEST_F(ProjectFolderTest, RecursiveRemovalStaysStrictlyInsideItsParent)
{
    Testing::writeFile(m_folder + "-sibling/keep.txt");
    Testing::writeFile(m_folder + "/experiments/run/result.qvf");
    Testing::LogCapture log;
    const QString experiments = m_folder + "/experiments";
    // Resolved, the three refused paths are the folder above the project, the parent itself, and a
    // sibling that merely shares the parent's prefix. The trailing slash further down does no
    // harm, because that path still names a real child.
    EXPECT_FALSE(ProjectFolder::removeRecursivelyInside(experiments, experiments + "/../.."));
    EXPECT_FALSE(ProjectFolder::removeRecursivelyInside(experiments, experiments + "/."));
    EXPECT_FALSE(ProjectFolder::removeRecursivelyInside(m_folder, m_folder + "-sibling"));
    EXPECT_TRUE(QFileInfo::exists(m_folder + "-sibling/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(experiments + "/run/result.qvf"));
    EXPECT_TRUE(ProjectFolder::removeRecursivelyInside(experiments, experiments + "/run/"));
    EXPECT_FALSE(QFileInfo::exists(experiments + "/run"));
}

TEST_F(ProjectFolderTest, LinksOutOfTheFolderLeadNoDeletionElsewhere)
{
    Testing::TemporaryDirectory outside;
    const QString elsewhere = QString::fromStdString(outside.path());
    DataDescriptor &owned = *m_project->descriptors()[0];
    DataDescriptorIntake::setDataSource(owned, DataSource::ownedFileSource());
    const QString id = owned.identifier();
    // The project's data folder is a link to a folder of the user's, holding a file of the name
    // the dataset's own copy would have.
    Testing::writeFile(elsewhere + "/data/" + id + ".qvf", "user's file");
    // The real folder has to go first, since `QFile::link` does not replace an existing entry.
    QDir(m_folder + "/data").removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere + "/data", m_folder + "/data"));
    // An experiment folder holding a link to another folder of the user's, and a linked
    // experiments folder of the thumbnails.
    Testing::writeFile(elsewhere + "/results/keep.qvf", "user's result");
    ASSERT_TRUE(QFile::link(elsewhere + "/results", m_folder + "/experiments/run/results"));
    Testing::writeFile(elsewhere + "/thumbs/run/keep.png", "user's thumbnail");
    QDir().mkpath(m_folder + "/thumbnails");
    ASSERT_TRUE(QFile::link(elsewhere + "/thumbs", m_folder + "/thumbnails/experiments"));

    Testing::LogCapture log;
    // The dataset counts as deleted even though the file reached through the linked data folder is
    // left in place.
    EXPECT_TRUE(m_project->deleteDescriptors({&owned}));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/data/" + id + ".qvf"));

    const QString thumbs = m_folder + "/thumbnails/experiments";
    // The first argument is the folder everything must really lie in. Here the parent is itself a
    // link leading out of it, so the removal is refused.
    EXPECT_FALSE(ProjectFolder::removeRecursivelyInside(m_folder, thumbs, thumbs + "/run"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/thumbs/run/keep.png"));

    const QString experiments = m_folder + "/experiments";
    // The parent is a real folder this time. `run` goes with the link inside it, but the link is
    // not followed, so `keep.qvf` survives.
    EXPECT_TRUE(
        ProjectFolder::removeRecursivelyInside(m_folder, experiments, experiments + "/run"));
    EXPECT_FALSE(QFileInfo::exists(experiments + "/run"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/results/keep.qvf"));
    // A link as the last part is the link itself: removing it leaves its target.
    ASSERT_TRUE(QFile::link(elsewhere + "/results", experiments + "/linked"));
    EXPECT_TRUE(ProjectFolder::removeRecursivelyInside(experiments, experiments + "/linked"));
    // `isSymLink` looks at the entry itself, whereas an existence check would follow the link to
    // its target.
    EXPECT_FALSE(QFileInfo(experiments + "/linked").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/results/keep.qvf"));
}

TEST(ProjectFolderLayoutTest, FoldersFollowTheLayers)
{
    Testing::TemporaryDirectory dir;
    struct Row
    {
        const char *name;
        bool labels;
        bool annotations;
        std::vector<const char *> present;
        std::vector<const char *> absent;
    };
    const std::vector<Row> rows{
        {"no layers",
         false,
         false,
         {"data", "thumbnails/data"},
         {"labels", "geometricAnnotations"}},
        {"label layer a",
         true,
         false,
         {"labels/a", "thumbnails/labels/a"},
         {"geometricAnnotations"}},
        {"annotation layer b",
         false,
         true,
         {"geometricAnnotations/b"},
         {"labels", "thumbnails/labels"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Project::Settings settings;
        settings.name = "P";
        settings.path = QString::fromStdString(dir.file(row.name));
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        // The project type flag and the layer are set together, so each row describes a consistent
        // project.
        if (row.labels) {
            settings.projectType.setFlag(ProjectType::PixelwiseSegmentation);
            labels.push_back(Testing::labelLayer("A", "a"));
        }
        if (row.annotations) {
            settings.projectType.setFlag(ProjectType::GeometricAnnotations);
            annotations.push_back(Testing::annotationLayer("B", "b"));
        }
        auto project
            = Project::createNewLocalProject(settings, std::move(labels), std::move(annotations));
        for (const char *entry : row.present)
            EXPECT_TRUE(QFileInfo(settings.path + "/" + entry).isDir()) << entry;
        // A missing `labels` folder also rules out any layer folder beneath it.
        for (const char *entry : row.absent)
            EXPECT_FALSE(QFileInfo::exists(settings.path + "/" + entry)) << entry;
        EXPECT_EQ(project->settings().projectId(), -1);
    }
}

TEST(ProjectSettingsTest, DataTypeCompatibility)
{
    // For a single-channel volume type, 20 slices with one channel fit, while a single slice or
    // three channels do not. The value 15 sets the four lowest type bits, and the single slice
    // with three channels is then accepted.
    const Flags<ProjectDataType> volumes = ProjectDataType::Data3DSingleChannel;
    EXPECT_TRUE(Project::isDatasetCompatible(volumes, Testing::metadata(20, 1)));
    EXPECT_FALSE(Project::isDatasetCompatible(volumes, Testing::metadata(1, 1)));
    EXPECT_FALSE(Project::isDatasetCompatible(volumes, Testing::metadata(20, 3)));
    EXPECT_TRUE(
        Project::isDatasetCompatible(Flags<ProjectDataType>::fromInt(15), Testing::metadata(1, 3)));
}

}  // namespace
}  // namespace Quarvex
