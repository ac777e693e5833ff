/*
 * Checks that a project keeps its state when it is turned into a Properties block, written to disk
 * and read back, and that unsuitable blocks and settings are refused. Many of the tests take the
 * sample project, get its block through configurationOf, and then either save and reopen it or
 * edit the block and load it directly. Comparing two such blocks stands in for comparing two
 * projects. The fixture gives each test its own temporary directory, so file checks do not see
 * what another test left. Later tests cover new and dummy projects, and experiments whose result
 * files follow the datasets.
 */
#include "dataset/DataDescriptorWriteBack.h"
#include "project/Experiments.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Quarvex {
namespace {

using Testing::sampleProject;

// Two projects count as equal here when these blocks are equal, so state that configuration() does
// not write escapes the comparison and needs a check of its own.
Properties configurationOf(const Project &project)
{
    Properties block("project");
    project.configuration(&block);
    return block;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper. The
// calling test is marked as failed but carries on to its next line.
void save(const Project &project)
{
    // Only the project part is filled in, so uiSettings and the like are written with their
    // defaults.
    ProjectHelpers::ProjectDB db;
    project.configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(project.settings().path, std::move(db)));
}

// Follows the full path from disk: root properties, then the database, then the project. The final
// false asks for a writable open, as opposed to the read-only one that passes true.
std::unique_ptr<Project> reopen(const QString &folder)
{
    const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    return Project::loadLocalProject(folder, db.project, false);
}

class ProjectPersistenceTest : public ::testing::Test
{
protected:
    // Must stay declared before m_folder, whose initialiser calls m_dir.file(). Members are
    // initialised in the order of declaration.
    Testing::TemporaryDirectory m_dir;
    QString m_folder = QString::fromStdString(m_dir.file("project"));
};

TEST_F(ProjectPersistenceTest, SavedProjectReopensEqual)
{
    auto original = sampleProject(m_folder);
    // Index 1 is the second label layer. A reader that simply fell back to the first layer would
    // give 0 and be noticed.
    original->setActivePixelwise(1);
    save(*original);

    auto reopened = reopen(m_folder);
    // Covers everything the block holds. The single checks below also catch a value that is lost
    // on both sides and would therefore still compare equal.
    EXPECT_EQ(configurationOf(*reopened), configurationOf(*original));

    EXPECT_EQ(reopened->settings().name, "Sample");
    EXPECT_EQ(reopened->settings().path, m_folder);
    EXPECT_EQ(reopened->settings().disabledActions, "Brush");
    EXPECT_EQ(reopened->settings().dataType.toInt(), 15);
    // Stops the test if the count is wrong, because the next line indexes element 1.
    ASSERT_EQ(reopened->pixelwiseLayers().size(), 2u);
    // The pointers are dereferenced to compare content; the two projects own separate layer
    // objects, so their addresses differ.
    EXPECT_EQ(*reopened->pixelwiseLayers()[1], *original->pixelwiseLayers()[1]);
    EXPECT_EQ(*reopened->geometricAnnotationLayers()[0], *original->geometricAnnotationLayers()[0]);
    // Two label layers: the stored choice of active layer holds.
    EXPECT_EQ(reopened->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(reopened->tagSystem().tagTypes(), original->tagSystem().tagTypes());
    EXPECT_EQ(reopened->datasetLicenseSystem().definedLicenses(),
              original->datasetLicenseSystem().definedLicenses());
    ASSERT_EQ(reopened->descriptors().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto &a = *original->descriptors()[i];
        const auto &b = *reopened->descriptors()[i];
        EXPECT_EQ(b.identifier(), a.identifier());
        EXPECT_EQ(b.imageMetadata(), a.imageMetadata());
        EXPECT_EQ(b.tags().values().size(), 3u);
        EXPECT_EQ(b.datasetLicenseId(), a.datasetLicenseId());
        EXPECT_EQ(b.relatedData(), a.relatedData());
        EXPECT_EQ(b.pixelwise(0)->hasData(), a.pixelwise(0)->hasData());
    }
    // Comparing hasData() on both sides also passes when neither has data. This line pins down
    // that at least the first record really has some.
    EXPECT_TRUE(reopened->descriptors()[0]->pixelwise(0)->hasData());
}

// Compares three projects: the original in memory, one loaded from a copied block, and one opened
// through openLocalProject. All three must produce the same block.
TEST_F(ProjectPersistenceTest, OpeningThatConsumesTheFileBuildsTheSameRecordsAsACopyingOne)
{
    // The sample's varied records, then a thousand more: enough for the reader to size blocks
    // from earlier ones and for lookups to run on from one record into the next.
    auto original = sampleProject(m_folder);
    // The remainders vary the records with different periods, so neighbours differ and the pattern
    // repeats only after 42 records. For i = 5 the metadata arguments are 3 and 2, the focus is 0
    // and the second ROI corner is (5, 3, 1); for i = 4 they are 2 and 1, -1 and (4, 3, 1).
    for (int i = 0; i < 1000; ++i) {
        DataSource source;
        source.path = "/archive/" + std::to_string(i) + ".nii.gz";
        source.loader = "IO.NiftiIo";
        auto record = DataDescriptor::create(*original, QString("Record %1").arg(i),
                                             Testing::metadata(1 + i % 3, 1 + i % 2), source);
        DataDescriptor::WriteBack(*record).setFocus(i % 2 - 1);
        DataDescriptor::WriteBack(*record).setRoi(Eigen::Vector3i(0, 0, 0),
                                                  Eigen::Vector3i(i % 7, 3, 1));
        original->addDummyDescriptor(std::move(record));
    }
    save(*original);

    // The plain way: the project block copied out of the parsed root, records read from it.
    const Properties root = ProjectHelpers::readRootProperties(m_folder);
    const auto db = ProjectHelpers::readProjectDB(root);
    const auto copied = Project::loadLocalProject(m_folder, db.project, false);
    // The file is parsed a second time and the result passed as a temporary, which leaves
    // openLocalProject free to take it apart.
    const auto opened = ProjectHelpers::openLocalProject(
        m_folder, ProjectHelpers::readRootProperties(m_folder), false);

    const Properties expected = configurationOf(*original);
    // With EXPECT_TRUE around the comparison, a failure reports just the expression and does not
    // print two blocks of a thousand records each.
    EXPECT_TRUE(configurationOf(*copied) == expected);
    EXPECT_TRUE(configurationOf(*opened.project) == expected);
    EXPECT_EQ(opened.uiSettings, db.uiSettings);
    // 5 records from the sample plus the 1000 added above.
    ASSERT_EQ(opened.project->descriptors().size(), 1005u);
    for (std::size_t i = 0; i < 1005; ++i) {
        const auto &a = *copied->descriptors()[i];
        const auto &b = *opened.project->descriptors()[i];
        // Whether a layer has data is asked of the loaded records themselves. ASSERT ends the loop
        // at the first difference, and the streamed index tells which record it was.
        ASSERT_EQ(b.pixelwise(0)->hasData(), a.pixelwise(0)->hasData()) << i;
        ASSERT_EQ(b.geometricAnnotations(0)->hasData(), a.geometricAnnotations(0)->hasData()) << i;
    }
}

// Pins down which entries are written even when empty and which are left out. The loader relies on
// this split: it refuses a block without the four lists, but accepts one without layers.
TEST_F(ProjectPersistenceTest, EmptyProjectWritesEmptyBlocksAndNoLayerKeys)
{
    Project::Settings settings;
    settings.name = "Empty";
    settings.path = m_folder;
    settings.projectType = ProjectType::ImagewiseClassification;
    auto project = Project::createNewLocalProject(settings, {}, {});
    const Properties block = configurationOf(*project);
    for (const char *key : {"descriptors", "tagTypes", "experiments", "datasetLicenses"}) {
        SCOPED_TRACE(key);
        // Guards the dereference on the next line, since subProperties() gives null for a key that
        // is not there.
        ASSERT_NE(block.subProperties(key), nullptr);
        EXPECT_EQ(*block.subProperties(key), Properties(key));
    }
    // Layers and the two parameters below are optional, so their absence, not an empty value, is
    // what says that there are none.
    EXPECT_EQ(block.subProperties("pixelwiseLayers"), nullptr);
    EXPECT_FALSE(block.hasParam("activePixelwise"));
    EXPECT_FALSE(block.hasParam("disabledActions"));
}

/// A valid block of the sample project, edited by each row and then read.
struct BrokenBlockCase
{
    const char *name;
    // Receives a private copy of the valid block, so one row's damage never reaches the next.
    std::function<void(Properties &)> edit;
    // The complete text of what(), compared character by character.
    const char *error;
};

// Removal works on a pointer to the child, so the child is looked up by its key first. Callers
// name a block that the sample project is known to have.
void removeBlock(Properties &block, const char *key)
{
    block.removeSubProperties(block.subProperties(key));
}

TEST_F(ProjectPersistenceTest, BrokenBlocksAreRefusedWithTheirReason)
{
    auto project = sampleProject(m_folder);
    const Properties good = configurationOf(*project);
    // From here on the block alone is used; nothing in it depends on the project object still
    // being alive.
    project.reset();

    // Each row breaks one thing in an otherwise valid block, so the message can only come from
    // that edit. The first rows take away a required entry; the others leave the entries in place
    // but spoil a name, an id or its uniqueness.
    const std::vector<BrokenBlockCase> cases{
        {"no project type", [](Properties &b) { b.removeParam("projectType"); },
         "Could not restore project: Missing project type"},
        {"no data type", [](Properties &b) { b.removeParam("dataType"); },
         "Could not restore project: Missing data type"},
        {"no descriptors", [](Properties &b) { removeBlock(b, "descriptors"); },
         "Could not restore project: Missing descriptors"},
        {"no tags", [](Properties &b) { removeBlock(b, "tagTypes"); },
         "Could not restore project: Missing tags"},
        {"no experiments", [](Properties &b) { removeBlock(b, "experiments"); },
         "Could not restore project: Missing experiments"},
        {"no licences", [](Properties &b) { removeBlock(b, "datasetLicenses"); },
         "Could not restore project: Missing licenses"},
        {"record without name",
         [](Properties &b) {
             // Records are stored under their position, so "1" is the second one. Breaking a later
             // record shows that the check is not limited to the first.
             b.subProperties("descriptors")->subProperties("1")->removeParam("name");
         },
         "Could not restore project: Missing descriptor name"},
        {"duplicate dataset ids",
         [](Properties &b) {
             // Copies the id of the first record onto the third, so that the ids run A, B, A and
             // the equal ones are not neighbours.
             auto *list = b.subProperties("descriptors");
             const std::string first
                 = list->subProperties("0")->param<std::string>("identifier", {});
             list->subProperties("2")->setParam("identifier", first);
         },
         "Could not restore project: Non-unique IDs in project"},
        {"label and annotation layer share an id",
         [](Properties &b) {
             // "liver" is already the id of a label layer. Ids must be unique across both kinds of
             // layer, not just within one list.
             b.subProperties("geometricAnnotationLayers")
                 ->subProperties("0")
                 ->setParam("id", std::string("liver"));
         },
         "Could not restore project: Non-unique IDs in project"},
        {"layer id climbs out of the folder",
         [](Properties &b) {
             // Layer ids become folder names, as in labels/liver, so an id with ".." in it would
             // name a place outside the project folder.
             b.subProperties("pixelwiseLayers")
                 ->subProperties("0")
                 ->setParam("id", std::string("../.."));
         },
         "Could not restore project: Invalid identifier"},
        {"dataset id with a slash",
         [](Properties &b) {
             b.subProperties("descriptors")
                 ->subProperties("0")
                 ->setParam("identifier", std::string("a/b"));
         },
         "Could not restore project: Invalid identifier"},
        {"experiment without name",
         [](Properties &b) {
             // The sample has no experiments, so one is added with a date and without a name.
             auto *e = b.subProperties("experiments")->addSubProperties("0");
             e->setParam("date", uint64_t(1));
         },
         "Could not restore project: Missing experiment name"},
        {"licences with one id twice",
         [](Properties &b) {
             auto *licenses = b.subProperties("datasetLicenses");
             // A copy of the list, so adding a child on the next line does not change it. The new
             // child gets the same name and content as the first, which makes its id appear twice.
             const auto blocks = licenses->subProperties();
             licenses->addSubProperties(blocks[0].first)->copyFrom(*blocks[0].second);
         },
         "Could not restore project: Invalid licenses IDs"},
    };

    // A folder that nothing else in this test uses, so its mere existence after a load would prove
    // that the load created it.
    const QString folder = QString::fromStdString(m_dir.file("broken"));
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Properties block = good;
        row.edit(block);
        try {
            Project::loadLocalProject(folder, block, true);
            // Reached only when the load accepted the broken block; without it such a row would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), row.error);
            // A missing entry means the block is not of its format; callers can tell that apart.
            if (std::string(row.error).find("Missing") != std::string::npos) {
                // The pointer form of dynamic_cast gives null for another type and does not throw.
                // Rows with "Invalid" or "Non-unique" in their text are not held to this type.
                EXPECT_NE(dynamic_cast<const FileFormatError *>(&e), nullptr);
            }
        }
        // A read-only open creates nothing, whatever it read.
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

// Each section edits its own copy of one valid block, so the sections are independent. Unlike the
// broken blocks above, all of these must load, with the unsuitable part ignored.
TEST_F(ProjectPersistenceTest, ReadingAppliesOnlyWhatTheFlagsAndRangesAllow)
{
    auto project = sampleProject(m_folder);
    Properties block = configurationOf(*project);
    project.reset();

    {
        SCOPED_TRACE("classification only ignores stored layers");
        Properties edited = block;
        // The type 2 has neither layer flag, while the layer blocks are still in the edited copy.
        // The loader must go by the flags and not by what is stored.
        edited.setParam("projectType", int32_t(2));
        auto p = Project::loadLocalProject(m_folder, edited, true);
        EXPECT_TRUE(p->pixelwiseLayers().empty());
        EXPECT_TRUE(p->geometricAnnotationLayers().empty());
        // The ignored layers must not return when the project is written again.
        EXPECT_EQ(configurationOf(*p).subProperties("pixelwiseLayers"), nullptr);
    }
    {
        SCOPED_TRACE("active index out of range with two layers");
        Properties edited = block;
        // Two layers allow the indices 0 and 1. With 5 no layer becomes active, which shows as a
        // null pixelwise(), and the load goes on.
        edited.setParam("activePixelwise", uint64_t(5));
        auto p = Project::loadLocalProject(m_folder, edited, true);
        EXPECT_EQ(p->pixelwise(), nullptr);
    }
    {
        SCOPED_TRACE("no name and no grouping");
        Properties edited = block;
        // Both entries are optional: the name becomes empty and the hierarchy has no levels,
        // whereas a missing project type would stop the load.
        edited.removeParam("name");
        edited.removeParam("groupingHierachy");
        auto p = Project::loadLocalProject(m_folder, edited, true);
        EXPECT_EQ(p->settings().name, "");
        EXPECT_TRUE(p->datasetGroupingHierarchy().empty());
    }
    {
        SCOPED_TRACE("related data of a missing dataset is dropped and logged");
        Properties edited = block;
        removeBlock(*edited.subProperties("descriptors"), "0");
        // Has to exist before the load, since the warning is logged while the records are being
        // read.
        Testing::LogCapture log;
        auto p = Project::loadLocalProject(m_folder, edited, true);
        ASSERT_EQ(p->descriptors().size(), 4u);
        // With record "0" gone, the old records 1 to 4 move to the indices 0 to 3, so index 3 is
        // the old record 4, whose related entry pointed to the removed one.
        EXPECT_TRUE(p->descriptors()[3]->relatedData().empty());
        // Taken from the untouched block, because the edited copy no longer contains this record.
        const std::string id = block.subProperties("descriptors")
                                   ->subProperties("0")
                                   ->param<std::string>("identifier", {});
        EXPECT_TRUE(log.contains(Log::Warning, "",
                                 "Unknown related dataset with ID " + id + ", discarding entry"));
    }
}

// With just one label layer there is nothing to choose, so loading activates it whatever choice
// was stored.
TEST_F(ProjectPersistenceTest, SingleLayerProjectsActivateTheirLayer)
{
    Project::Settings settings;
    settings.name = "One";
    settings.path = m_folder;
    settings.projectType = ProjectType::PixelwiseSegmentation;
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    labels.push_back(Testing::labelLayer("Liver", "liver"));
    auto project = Project::createNewLocalProject(settings, std::move(labels), {});
    project->setActivePixelwise(std::nullopt);
    const Properties block = configurationOf(*project);
    // No active layer is stored as -1. The fallback passed here is 0, so reading -1 proves that
    // the key was written.
    EXPECT_EQ(block.param<int32_t>("activePixelwise", 0), -1);

    auto reopened = Project::loadLocalProject(m_folder, block, false);
    EXPECT_EQ(reopened->activePixelwiseIndex(), std::optional<std::size_t>(0));
}

// Feeds createNewLocalProject one unsuitable input per row, with a final row that must succeed and
// create its folders.
TEST_F(ProjectPersistenceTest, NewLocalProjectChecksItsInput)
{
    Testing::writeFile(m_folder + "/occupied/file.txt");
    // A folder holding nothing but a dot file still counts as empty, which the last row depends
    // on.
    Testing::writeFile(m_folder + "/hidden/.keep");
    const QString occupied = m_folder + "/occupied";
    struct Row
    {
        const char *name;
        QString projectName;
        QString path;
        // The raw flag value, turned into flags by fromInt below. 17 is 16 + 1: 1 asks for label
        // layers and 16 for annotation layers.
        int projectType;
        bool withLabels;
        std::string error;  // empty: succeeds
    };
    // The flags and the layers passed in must agree in both directions: a flag without layers is
    // refused, and so are layers without their flag. The occupied path is given with a trailing
    // slash, yet the message is expected without it.
    const std::vector<Row> rows{
        {"no name", "", m_folder + "/a", 1, true, "Invalid project name"},
        {"no folder", "P", "", 1, true, "Invalid project directory"},
        {"folder with a file", "P", occupied + "/", 1, true,
         "Directory " + occupied.toStdString() + " is not empty"},
        {"annotation flag without layers", "P", m_folder + "/b", 17, true,
         "Invalid layers configuration"},
        {"labels without the flag", "P", m_folder + "/c", 2, true, "Invalid layers configuration"},
        {"folder with hidden files only", "P", m_folder + "/hidden", 1, true, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Project::Settings settings;
        settings.name = row.projectName;
        settings.path = row.path;
        settings.projectType = Flags<ProjectType>::fromInt(row.projectType);
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        if (row.withLabels)
            labels.push_back(Testing::labelLayer("Liver", "liver"));
        if (row.error.empty()) {
            auto project = Project::createNewLocalProject(settings, std::move(labels), {});
            // Each label layer gets a folder named after its id, and a matching one for
            // thumbnails. No annotation folder appears, because type 1 does not have that flag.
            EXPECT_TRUE(QFileInfo(row.path + "/labels/liver").isDir());
            EXPECT_TRUE(QFileInfo(row.path + "/thumbnails/labels/liver").isDir());
            EXPECT_FALSE(QFileInfo::exists(row.path + "/geometricAnnotations"));
            continue;
        }
        try {
            Project::createNewLocalProject(settings, std::move(labels), {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), row.error);
        }
    }
}

// A dummy project is more lenient than a new local one: layers without their flag are dropped
// instead of raising an error.
TEST_F(ProjectPersistenceTest, DummyProjectsKeepOnlyFlaggedLayersAndTouchNoDisk)
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    labels.push_back(Testing::labelLayer("Liver", "liver"));
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    annotations.push_back(Testing::annotationLayer("Marks", "marks"));
    auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(labels),
                                         std::move(annotations));
    EXPECT_EQ(project->type(), Project::Type::Dummy);
    EXPECT_TRUE(project->geometricAnnotationLayers().empty());
    EXPECT_EQ(project->pixelwise(), project->pixelwiseLayers()[0].get());
    // Succeeds although the project was given no folder.
    EXPECT_TRUE(project->ensureDirectoriesExist());

    auto sample = sampleProject(m_folder);
    // A dummy built from a block takes over the settings, layers and tag types, but leaves out the
    // five records that the block contains.
    auto fromBlock = Project::dummyProject(configurationOf(*sample));
    EXPECT_EQ(fromBlock->settings().projectType.toInt(), 17);
    EXPECT_EQ(fromBlock->pixelwiseLayers().size(), 2u);
    EXPECT_EQ(fromBlock->tagSystem().tagTypes().size(), 3u);
    EXPECT_TRUE(fromBlock->descriptors().empty());
}

// Builds an experiment by hand in the block, checks that it is read and written unchanged, and
// then deletes a dataset to see its result go too.
TEST_F(ProjectPersistenceTest, ExperimentsRoundTripAndFollowTheirDatasets)
{
    auto project = sampleProject(m_folder);
    Properties block = configurationOf(*project);
    const auto &records = project->descriptors();
    Properties *experiment = block.subProperties("experiments")->addSubProperties("0");
    experiment->setParam("name", std::string("run"));
    experiment->setParam("comment", std::string("first run"));
    experiment->setParam("date", uint64_t(1700000000000));
    experiment->setParam("scriptName", std::string("model.yaml"));
    experiment->setParam("layerId", std::string("liver"));
    Properties *results = experiment->addSubProperties("results");
    for (int i : {0, 1}) {
        Properties *result = results->addSubProperties(std::to_string(i));
        // The identifier ties a result to its dataset, so it has to match a record in the same
        // block.
        result->setParam("identifier", records[std::size_t(i)]->identifier().toStdString());
        result->setParam("accuracy", 0.75);
        result->setParam("labelTimestamp", uint64_t(3));
    }
    // Ends the life of the records as well; the reference taken above must not be used after this.
    project.reset();

    auto reopened = Project::loadLocalProject(m_folder, block, false);
    // Strict equality: an entry that was dropped, added or changed on the way would show.
    EXPECT_EQ(configurationOf(*reopened), block);

    auto &experiments = reopened->experiments();
    const auto &run = *experiments.experiments()[0];
    // Worked out before the deletion, because it needs the record that is about to be destroyed.
    const QString resultFile = experiments.experimentResultPath(run, *reopened->descriptors()[0]);
    Testing::writeFile(resultFile);
    reopened->deleteDescriptors({reopened->descriptors()[0].get()});
    // Of the two results, the one for the deleted dataset is gone from the list, and its file is
    // gone from disk. The reference run stays valid, as the experiment itself is kept.
    EXPECT_EQ(run.results.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(resultFile));
}

// Such names do not make the load fail. Instead every path asked for comes back empty, so later
// deletions have no folder to act on.
TEST_F(ProjectPersistenceTest, ExperimentNamesThatLeaveTheirFolderLoadButNameNoFolder)
{
    auto project = sampleProject(m_folder);
    Properties block = configurationOf(*project);
    // Copied out as a string, since the project is released before the block is loaded.
    const QString firstId = project->descriptors()[0]->identifier();
    int index = 0;
    for (const char *name : {"../..", "a/b", ".."}) {
        Properties *experiment
            = block.subProperties("experiments")->addSubProperties(std::to_string(index++));
        experiment->setParam("name", std::string(name));
        experiment->setParam("comment", std::string());
        experiment->setParam("date", uint64_t(1700000000000));
        experiment->setParam("scriptName", std::string("model.yaml"));
        experiment->setParam("layerId", std::string("liver"));
        Properties *result = experiment->addSubProperties("results")->addSubProperties("0");
        result->setParam("identifier", firstId.toStdString());
        result->setParam("accuracy", 0.5);
        result->setParam("labelTimestamp", uint64_t(1));
    }
    project.reset();
    // Lies next to the project folder, where a deletion that followed ".." could reach it.
    const QString sentinel = m_folder + "/../sentinel.txt";
    Testing::writeFile(sentinel);

    Testing::LogCapture log;
    auto reopened = Project::loadLocalProject(m_folder, block, false);
    auto &experiments = reopened->experiments();
    ASSERT_EQ(experiments.experiments().size(), 3u);
    for (const auto &experiment : experiments.experiments()) {
        SCOPED_TRACE(experiment->name.toStdString());
        // An empty string means that there is no folder; callers have to check for it before using
        // the path.
        EXPECT_EQ(experiments.experimentDir(*experiment), QString());
        EXPECT_EQ(experiments.experimentThumbnailDir(*experiment), QString());
        EXPECT_EQ(experiments.experimentResultPath(*experiment, *reopened->descriptors()[0]),
                  QString());
    }
    reopened->deleteDescriptors({reopened->descriptors()[0].get()});
    // Takes the first experiment anew each time, because every removal changes the list and would
    // upset an iterator held across it.
    while (!experiments.experiments().empty())
        experiments.removeExperiment(experiments.experiments().front().get());
    EXPECT_TRUE(QFileInfo::exists(sentinel));
    EXPECT_TRUE(QFileInfo::exists(m_folder + "/project.xml") || QFileInfo::exists(m_folder));
    QFile::remove(sentinel);
}

}  // namespace
}  // namespace Quarvex
