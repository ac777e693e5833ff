/*
 * Copies a small project on disk and compares the copy with the source in three ways: the list of
 * files, the returned Project and the project file read back from the copy. The fixture writes the
 * source anew for each test and remembers the dataset ids, from which the expected file list is
 * worked out. Failures are provoked through a non-empty or impossible destination, an older
 * version, a replaced copy function and a missing image. The last two tests turn to makeDataOwned,
 * which brings referenced images into the project folder.
 */
#include "project_format/ProjectCopy.h"

#include "dataset/DataDescriptor.h"
#include "io/QvfStorage.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarvex::ProjectHelpers {
namespace {

// Returns the message of a runtime_error, or an empty string if the call returns normally, so a
// missing exception shows up as a failed comparison. Exceptions of other types pass through and
// fail the test.
std::string errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

/// Every file below folder, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden files are included, so unexpected ones in a copy are noticed. Folders are not listed,
    // which is why tests that care about empty folders check them separately.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // Cuts off the folder and the slash after it, so folder must not end in a slash itself: with
    // "/t/source", "/t/source/lock" becomes "lock".
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    // QDirIterator gives no fixed order, and the lists are compared element by element.
    files.sort();
    return files;
}

// Keeps the order of the descriptors, so comparing two results also checks that the datasets were
// not reordered.
QStringList identifiers(const Project &project)
{
    QStringList ids;
    for (const auto &descriptor : project.descriptors())
        ids << descriptor->identifier();
    return ids;
}

/// The builder of the projects below: one label layer "liver" (label "Liver" in red) and,
/// with annotations, the layer "marks" (landmark "Tip" in green).
Testing::SampleProjectBuilder projectIn(const QString &folder, bool annotations)
{
    Testing::SampleProjectBuilder builder(folder);
    builder.labelLayer("Liver", "liver", "Liver", Eigen::Vector4d(1, 0, 0, 1));
    if (annotations)
        builder.annotationLayer("Marks", "marks",
                                {Testing::annotationType("Tip", GeometricAnnotationKind::Landmark,
                                                         Eigen::Vector4d(0, 1, 0, 1))});
    return builder;
}

/// A local project "Source" with one label layer ("liver"), one annotation layer ("marks") and
/// three owned datasets, each with its image, label map, annotations, both thumbnails and an
/// experiment result on disk; beside them an experiment summary, the lock file and
/// "instructions.html", none of which belongs to a dataset.
class ProjectCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto project = projectIn(m_source, true)
                           .name("Source")
                           .projectType(ProjectType::PixelwiseSegmentation
                                        | ProjectType::GeometricAnnotations)
                           .build();
        ImageMetadata metadata;
        metadata.width = 4;
        metadata.height = 4;
        metadata.slices = 1;
        metadata.channels = 1;
        metadata.images = 1;
        for (int i = 0; i < 3; ++i) {
            auto record = DataDescriptor::create(*project, QString("Image %1").arg(i), metadata,
                                                 DataSource::ownedFileSource());
            // Taken before the record is moved into the project at the end of the loop. The files
            // are named after this id, and expectedFiles relies on that to tell which dataset a
            // file belongs to.
            const QString id = record->identifier();
            m_ids << id;
            Testing::writeFile(m_source + "/data/" + id + ".qvf");
            Testing::writeFile(record->pixelwise(0)->dataPath());
            Testing::writeFile(record->geometricAnnotations(0)->dataPath());
            Testing::writeFile(record->thumbnailPath());
            Testing::writeFile(record->pixelwise(0)->thumbnailPath());
            Testing::writeFile(m_source + "/experiments/run/" + id + ".qvf");
            project->addDummyDescriptor(std::move(record));
        }
        Testing::writeFile(m_source + "/experiments/run/summary.csv");
        Testing::writeFile(m_source + "/lock");
        Testing::writeFile(m_source + "/instructions.html");
        // The file is written after the datasets were added, since configuration() has to include
        // them. "lastPage" serves as a trace that shows whether the interface settings reach the
        // copy.
        ProjectDB db;
        project->configuration(&db.project);
        db.uiSettings.setParam("lastPage", std::string("export"));
        ASSERT_TRUE(writeProjectDB(m_source, std::move(db)));
    }

    // The copy function is set outside the fixture and would outlast it. One test installs a
    // lambda that refers to its own local variables, so it has to be replaced before the next test
    // copies anything.
    void TearDown() override { setFileCopyFunction({}); }

    /// The files of the source that a copy keeps for these datasets.
    QStringList expectedFiles(const QStringList &ids, bool withSummary) const
    {
        QStringList files;
        for (const QString &file : filesBelow(m_source)) {
            // The lock and the instructions stay behind. project.xml is skipped here and added
            // again below, because the copy has one of its own whichever datasets are chosen.
            if (file == "project.xml" || file == "lock" || file == "instructions.html")
                continue;
            // The base name ends at the first dot, so "run/<id>.qvf" yields the id and
            // "summary.csv" yields "summary". A file that belongs to no dataset is expected just
            // when withSummary is set.
            const QString base = QFileInfo(file).baseName();
            if (ids.contains(base) || (withSummary && base == "summary"))
                files << file;
        }
        files << "project.xml";
        files.sort();
        return files;
    }

    // Must stay ahead of the two paths, whose initialisers call m_dir.file().
    Testing::TemporaryDirectory m_dir;
    QString m_source = QString::fromStdString(m_dir.file("source"));
    // The parent folders do not exist either, so copying has to create the whole chain.
    QString m_destination = QString::fromStdString(m_dir.file("copies/nested/copy"));
    QStringList m_ids;
};

struct SubsetCase
{
    const char *name;
    std::optional<std::vector<int>> subset;  ///< dataset positions; absent copies all
};

class ProjectCopySubset : public ProjectCopyTest, public ::testing::WithParamInterface<SubsetCase>
{
};

// An absent subset and an empty one mean different things. Without a subset all datasets and the
// experiment summary are copied; with an empty one the result is still a project that can be
// opened, but it has no datasets and no summary.
TEST_P(ProjectCopySubset, CopiesExactlyTheFilesAndRecordsOfTheChosenDatasets)
{
    QStringList chosen = m_ids;
    std::optional<std::set<QString>> subset;
    if (GetParam().subset) {
        chosen.clear();
        subset.emplace();
        // chosen follows the positions, while the set is sorted by id. Comparing the copy with
        // chosen therefore shows that the datasets keep the order of the source and do not take
        // that of the set.
        for (int index : *GetParam().subset) {
            chosen << m_ids[index];
            subset->insert(m_ids[index]);
        }
    }

    const auto copy = copyLocalProject(m_source, m_destination, subset);

    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->settings().name, "Source (copy)");
    EXPECT_EQ(copy->settings().path, QDir(m_destination).absolutePath());
    EXPECT_EQ(identifiers(*copy), chosen);
    // The summary is expected only when no subset was given, even if a subset would name all
    // datasets.
    EXPECT_EQ(filesBelow(m_destination), expectedFiles(chosen, !subset));
    // Folders are created even where no file of the subset lies in them.
    EXPECT_TRUE(QFileInfo(m_destination + "/experiments/run").isDir());
    EXPECT_TRUE(QFileInfo(m_destination + "/labels/liver").isDir());

    // The written project file is the copy, with the source's interface settings.
    const ProjectDB written = readProjectDB(readRootProperties(m_destination));
    EXPECT_EQ(written.uiSettings.param<std::string>("lastPage", ""), "export");
    // Loads from the files alone, so data that exists just in the returned object would be missed
    // here.
    const auto reopened = Project::loadLocalProject(m_destination, written.project, true);
    EXPECT_EQ(reopened->settings().name, "Source (copy)");
    EXPECT_EQ(identifiers(*reopened), chosen);
    for (const auto &descriptor : reopened->descriptors()) {
        EXPECT_TRUE(descriptor->pixelwise(0)->hasData());
        EXPECT_TRUE(descriptor->geometricAnnotations(0)->hasData());
    }
    // The source is untouched.
    const auto source = Project::loadLocalProject(
        m_source, readProjectDB(readRootProperties(m_source)).project, true);
    // Compares with the ids noted in SetUp, so a dataset dropped from the source by a partial copy
    // would show.
    EXPECT_EQ(identifiers(*source), m_ids);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores, hence "first_and_last".
INSTANTIATE_TEST_SUITE_P(Subsets, ProjectCopySubset,
                         ::testing::Values(SubsetCase{"all", std::nullopt},
                                           SubsetCase{"first_and_last", std::vector{0, 2}},
                                           SubsetCase{"empty", std::vector<int>{}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The suffix is added to whatever name the source has; an existing "(copy)" is neither detected
// nor counted up.
TEST_F(ProjectCopyTest, CopyOfACopyAppendsTheSuffixAgain)
{
    copyLocalProject(m_source, m_destination, std::nullopt);
    const QString second = QString::fromStdString(m_dir.file("second"));
    EXPECT_EQ(copyLocalProject(m_destination, second, std::nullopt)->settings().name,
              "Source (copy) (copy)");
}

// Three states of the destination in a row: a hidden file alone is accepted, the files left by
// that first copy are refused, and a path that cannot be created gets a message of its own.
TEST_F(ProjectCopyTest, DestinationMustBeEmptyApartFromHiddenEntries)
{
    Testing::writeFile(m_destination + "/.hidden");
    EXPECT_NO_THROW(copyLocalProject(m_source, m_destination, std::nullopt));

    // The same call as before now fails, because the first one has filled the folder.
    EXPECT_EQ(errorOf([&] { copyLocalProject(m_source, m_destination, std::nullopt); }),
              "Destination directory " + m_destination.toStdString() + " is not empty");

    // "plain" is a regular file, so no folder can be made below it.
    Testing::writeFile(m_dir.file("plain").c_str());
    const QString belowFile = QString::fromStdString(m_dir.file("plain/copy"));
    EXPECT_EQ(errorOf([&] { copyLocalProject(m_source, belowFile, std::nullopt); }),
              "Could not create destination directory");
}

// The source is rewritten as version 22 with its project content unchanged, so the version is the
// reason for the refusal. Copying does not migrate; it passes on the error raised on reading.
TEST_F(ProjectCopyTest, OlderSourceIsRefusedWithTheReadersMessage)
{
    Properties root = readRootProperties(m_source);
    root.setParam("version", 22u);
    ProjectDB old;
    old.version = 22;
    old.project.copyFrom(*root.subProperties("project"));
    ASSERT_TRUE(writeProjectDB(m_source, std::move(old)));

    EXPECT_EQ(errorOf([&] { copyLocalProject(m_source, m_destination, std::nullopt); }),
              "The project is at an older version, and must be migrated first.");
}

// One failed file does not end the copying. The rest is still attempted, each failure is logged
// with both paths, and the exception at the end gives the count, here 1.
TEST_F(ProjectCopyTest, FilesThatCannotBeCopiedAreCountedAndReported)
{
    const QString failing = "labels/liver/" + m_ids[1] + ".qvf";
    // Matching the end of the source path hits the label map of the second dataset, but not its
    // image or experiment result, which lie in other folders. For that file the function returns
    // false without touching the disk.
    setFileCopyFunction([&](const QString &from, const QString &to) {
        return !from.endsWith(failing) && QFile::copy(from, to);
    });
    Testing::LogCapture log;

    EXPECT_EQ(errorOf([&] { copyLocalProject(m_source, m_destination, std::nullopt); }),
              "Could not copy 1 files of the project");

    // Starts from the list of a full copy and removes two entries: the file that failed, and
    // project.xml, which must not be written after a failure.
    QStringList expected = expectedFiles(m_ids, true);
    expected.removeAll("project.xml");
    expected.removeAll(failing);
    // Everything else was copied, but no project file claims the copy is complete.
    EXPECT_EQ(filesBelow(m_destination), expected);
    EXPECT_TRUE(log.contains(
        Log::Error, "",
        ("Could not copy " + m_source + "/" + failing + " to " + m_destination + "/" + failing)
            .toStdString()));
}

/// A 4 × 4 image written as a native file outside the project.
QString writeExternalImage(const QString &path)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 4, 1));
    // One value of the 16 is set, so the image is not uniformly zero.
    mem->pointer()[5] = 9;
    SharedImageSet image(std::move(mem));
    // EXPECT is needed here, as the ASSERT macros return without a value and cannot be used in a
    // function that returns a QString.
    EXPECT_TRUE(IO::saveSharedImageSetToQvf(image, path, true, nullptr));
    return path;
}

// The missing image stands between two good ones. That the third dataset is converted as well
// proves that the loop goes on after an error and that the exception is thrown at the end.
TEST_F(ProjectCopyTest, MakeDataOwnedCopiesWhatItCanAndThrowsAfterTheLast)
{
    const QString folder = QString::fromStdString(m_dir.file("referencing"));
    auto project = projectIn(folder, false)
                       .name("Referencing")
                       .projectType(ProjectType::PixelwiseSegmentation)
                       .build();
    // This project is not written to disk beforehand, so its folders have to be made before images
    // can be copied into them.
    ASSERT_TRUE(project->ensureDirectoriesExist());
    const QString outside = QString::fromStdString(m_dir.file("outside"));
    QDir().mkpath(outside);
    // The middle dataset's image is missing.
    const QStringList paths{writeExternalImage(outside + "/a.qvf"), outside + "/missing.qvf",
                            writeExternalImage(outside + "/c.qvf")};
    for (const QString &path : paths) {
        // The source names a path outside the project and a loader, which makes the dataset a
        // reference and not owned data.
        DataSource source;
        source.path = path.toStdString();
        source.loader = "IO.QuarvexFileIo";
        project->addDummyDescriptor(
            DataDescriptor::create(*project, QFileInfo(path).baseName(), ImageMetadata(), source));
    }
    const auto &records = project->descriptors();
    const std::string missingUrl = records[1]->absoluteDataSourcePath().string();
    int informed = 0;
    Testing::LogCapture log;

    EXPECT_EQ(errorOf([&] {
                  makeDataOwned(*project, nullptr,
                                [&](const QString &, const QString &) { ++informed; });
              }),
              "Not all datasets could be copied");

    // The success message must not appear when even one dataset failed.
    EXPECT_EQ(informed, 0);
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Error during loading of data " + missingUrl + " with index 0"));
    // Checks both sides of the conversion: the record now counts as owned, and the image lies in
    // the data folder under the dataset's id.
    for (int i : {0, 2}) {
        EXPECT_TRUE(records[i]->dataSource().isOwnedByProject(false));
        EXPECT_TRUE(QFileInfo::exists(folder + "/data/" + records[i]->identifier() + ".qvf"));
    }
    // The failed dataset keeps its old path, so its reference is not lost.
    EXPECT_EQ(records[1]->dataSource().path, paths[1].toStdString());
}

// A remote project returns without a message. The local one reports success exactly once, although
// its datasets are owned already and there is nothing left to bring in.
TEST_F(ProjectCopyTest, MakeDataOwnedInformsOnlyForLocalProjects)
{
    std::vector<std::pair<QString, QString>> messages;
    const auto inform
        = [&](const QString &title, const QString &text) { messages.emplace_back(title, text); };
    Project remote(false, Project::Type::Remote);
    makeDataOwned(remote, nullptr, inform);
    EXPECT_TRUE(messages.empty());

    auto local = Project::loadLocalProject(
        m_source, readProjectDB(readRootProperties(m_source)).project, true);
    makeDataOwned(*local, nullptr, inform);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Copy project");
    EXPECT_EQ(messages[0].second, "Project was successfully copied.");
}

}  // namespace
}  // namespace Quarvex::ProjectHelpers
