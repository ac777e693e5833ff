/*
 * Feeds hand-built Properties trees to single migration steps and compares the resulting tree, or
 * the text of the exception, with fixed expectations. A test puts the old keys under "root",
 * passes the version to start from to run(), and reads the returned tree through at() and param().
 * The scratch folder, the journal and the step context are shared by the calls within one test and
 * made anew for the next. The last test drops the steps and drives the journal directly, from file
 * changes to a rollback that has to bring back the earlier snapshot.
 */
#include "project_format/MigrationSteps.h"

#include "MigrationFixtures.h"
#include "project_format/MigrationJournal.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Quarvex;
using namespace Quarvex::MigrationFixtures;
using namespace Quarvex::ProjectHelpers::Migration;
using Quarvex::Testing::TemporaryDirectory;

namespace {

/// Runs single steps on a scratch folder.
class MigrationStep : public ::testing::Test
{
protected:
    // The step is chosen by from, not by the "version" parameter in root, so a test has to keep
    // the two equal itself. Repeated calls in one test work on the same folder and journal.
    Properties run(uint32_t from, const Properties &root) { return runStep(from, root, m_context); }

    // Declared ahead of m_context, whose initialiser reads m_dir.path() and stores the address of
    // m_journal. Members are built in the order of declaration, so moving m_context up would read
    // a folder object that does not exist yet.
    TemporaryDirectory m_dir{"project"};
    MigrationJournal m_journal;
    StepContext m_context{QString::fromStdString(m_dir.path()), nullptr, fakeImageHooks(),
                          &m_journal};
};

// Gives a tree with "version" and a "project" child, which fill completes in place. fill is called
// without a check, so it must hold a function; a tree without "project" has to be built by hand.
Properties withProject(int version, const std::function<void(Properties &)> &fill)
{
    Properties root("root");
    root.setParam("version", version);
    fill(add(root, "project"));
    return root;
}

// Steps 9 and 10 replace consecutive numbers by bit flags. The projectType rows fit 1 << n, so 3
// gives 8; the dataType rows fit 1 << (n - 1), so 4 gives 8, while 0 turns into 15, all four bits
// at once. Values next to the accepted range have to throw instead of being shifted.
TEST_F(MigrationStep, ProjectAndDataTypesBecomeFlags)
{
    struct Row
    {
        const char *name;
        uint32_t from;
        const char *key;
        int before;
        int after;  ///< -1: refused
    };
    const Row rows[] = {
        {"LandmarksBecomeFlag4", 9, "projectType", 2, 4},
        {"BoundingBoxesBecomeFlag8", 9, "projectType", 3, 8},
        {"ProjectTypeAboveRangeRefused", 9, "projectType", 4, -1},
        {"NegativeProjectTypeRefused", 9, "projectType", -1, -1},
        {"AllImagesBecome15", 10, "dataType", 0, 15},
        {"FourthKindBecomesFlag8", 10, "dataType", 4, 8},
        {"DataTypeAboveRangeRefused", 10, "dataType", 5, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Properties root
            = withProject(int(row.from), [&](Properties &p) { p.setParam(row.key, row.before); });
        // A refused value yields no tree to inspect, so the row ends after the exception check.
        if (row.after < 0) {
            EXPECT_THROW(run(row.from, root), std::runtime_error);
            continue;
        }
        const Properties result = run(row.from, root);
        EXPECT_EQ(at(result, "project").param<int>(row.key, 0), row.after);
        EXPECT_EQ(result.param<int>("version", 0), int(row.from) + 1);
        EXPECT_EQ(root.param<int>("version", 0), int(row.from)) << "the input is not changed";
    }
    // A missing key is a different failure from a value out of range. The text is compared here,
    // which EXPECT_THROW cannot do, so the test catches the exception itself and ADD_FAILURE
    // covers a step that returns normally.
    try {
        run(9, withProject(9, [](Properties &) {}));
        ADD_FAILURE();
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Cannot find 'projectType' parameter");
    }
}

// Step 12 turns the number in "splitMode" into a name: 2 gives "Tags" and 0 gives "Random". The
// tree has no "project" node, so the step has to manage with "uiSettings" alone.
TEST_F(MigrationStep, SplitModeBecomesAName)
{
    // -7 is a marker of this test and is not written to the tree; it stands for a missing
    // parameter, which has to end as "Random" too. The first pair spells out its type because the
    // type of the list is deduced from it.
    for (const auto &[before, after] :
         {std::pair<int, const char *>{2, "Tags"}, {0, "Random"}, {-7, "Random"}}) {
        Properties root("root");
        root.setParam("version", 12);
        Properties &exportSettings = add(add(root, "uiSettings"), "export");
        if (before != -7)
            exportSettings.setParam("splitMode", before);
        EXPECT_EQ(at(run(12, root), "uiSettings/export").param<std::string>("splitMode", ""),
                  after);
    }
}

// Before step 17 a tag type is known by its position, and a dataset's tags use that position as
// key. Afterwards the type has an "id", and the tags must be stored under it, with their values
// unchanged.
TEST_F(MigrationStep, EnumTagTypesGetValueRecordsAndDatasetTagsFollowTheNewIds)
{
    const Properties root = withProject(17, [](Properties &project) {
        Properties &types = add(project, "tagTypes");
        Properties &flag = add(types, "0");
        flag.setParam("kind", std::string("bool"));
        Properties &choice = add(types, "1");
        choice.setParam("kind", std::string("enum"));
        choice.setParam("values", std::vector<std::string>{"a", "b"});
        Properties &descriptors = add(project, "descriptors");
        Properties &tags = add(add(descriptors, "0"), "tags");
        // Key "0" refers to the bool type and holds a bool; key "1" refers to the enum type and
        // holds the index of the chosen value, here 1 for "b".
        tags.setParam("0", true);
        tags.setParam("1", 1);
        // A dataset without tags must come out without a "tags" node, which the last check of this
        // test confirms.
        add(descriptors, "1");
    });
    const Properties result = run(17, root);
    const Properties &types = at(result, "project/tagTypes");
    const auto values = at(types, "1").subPropertiesList("enumValue");
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]->param<std::string>("name", ""), "a");
    EXPECT_EQ(values[1]->param<std::string>("name", ""), "b");
    // The ids are generated, so the test checks their length and that they differ, not their text.
    EXPECT_EQ(values[0]->param<std::string>("id", "").size(), 12u);
    EXPECT_NE(values[0]->param<std::string>("id", ""), values[1]->param<std::string>("id", ""));
    const Properties &tags = at(result, "project/descriptors/0/tags");
    // The id is looked up in the result and used as the key, with a default of false, so a tag
    // left under its old key would fail here.
    EXPECT_TRUE(tags.param<bool>(at(types, "0").param<std::string>("id", ""), false));
    EXPECT_EQ(tags.param<int>(at(types, "1").param<std::string>("id", ""), 0), 1);
    EXPECT_FALSE(tags.hasParam("0"));
    EXPECT_EQ(at(result, "project/descriptors/1").subProperties("tags"), nullptr);
}

// Step 11 moves the flat "labelEncoding_N" parameters into a child named after the project type.
// The same export settings go in each time, so the differences in the output come from projectType
// and from what fill adds.
TEST_F(MigrationStep, LabelEncodingFollowsTheProjectType)
{
    auto root = [](int projectType, const std::function<void(Properties &)> &fill) {
        Properties tree
            = withProject(11, [&](Properties &p) { p.setParam("projectType", projectType); });
        Properties &exportSettings = add(add(tree, "uiSettings"), "export");
        exportSettings.setParam("labelEncoding_0", 0);
        exportSettings.setParam("labelEncoding_1", 255);
        // Number 2 is left out on purpose: reading stops at the first gap, so 7 must not appear
        // and the expected list is {0, 255}.
        exportSettings.setParam("labelEncoding_3", 7);
        fill(exportSettings);
        return tree;
    };
    const Properties pixelwise = run(11, root(1, [](Properties &) {}));
    EXPECT_EQ(at(pixelwise, "uiSettings/export/labelEncoding/pixelwiseSegmentations")
                  .param<std::vector<int>>("values", {}),
              (std::vector<int>{0, 255}));

    const Properties landmarks = run(11, root(4, [](Properties &) {}));
    const Properties &lm = at(landmarks, "uiSettings/export/labelEncoding/landmarks");
    // The defaults of -1 differ from the expected zeros, so a parameter that was not written
    // cannot pass as a zero.
    EXPECT_EQ(lm.param<int>("mode", -1), 0);
    EXPECT_EQ(lm.param<double>("radius", -1), 0.0);
    EXPECT_EQ(lm.param<std::vector<int>>("values", {}), (std::vector<int>{0, 255}));

    // One entry has a label but no filter, the other a filter but no label. Both must still get a
    // "value", 3 for the first and 1 for the second.
    const Properties classification
        = run(11, root(2, [](Properties &e) {
                  add(e, "labelFromTags_0").setParam("label", 3);
                  add(e, "labelFromTags_1").setParam("tagFilter", std::vector<int>{1, 2});
              }));
    const Properties &c
        = at(classification, "uiSettings/export/labelEncoding/imagewiseClassification");
    EXPECT_EQ(at(c, "0").param<int>("value", 0), 3);
    // The default {9} is not empty, so this passes only if the step really stored an empty filter.
    EXPECT_TRUE(at(c, "0").param<std::vector<int>>("tagFilter", {9}).empty());
    EXPECT_EQ(at(c, "1").param<int>("value", 0), 1);

    // For project type 8 the old numbers are dropped: "labelEncoding" is there but has neither
    // children nor parameters.
    const Properties boxes = run(11, root(8, [](Properties &) {}));
    const Properties &encoding = at(boxes, "uiSettings/export/labelEncoding");
    EXPECT_TRUE(encoding.subProperties().empty() && encoding.params().empty());
}

// In step 2 a DICOM series names its folder in "dataDir" and its series in "dataName". The last
// folder becomes the name, so "/p/q/r" splits into "/p/q" and "r", and the series moves to
// "subFileId" with a new prefix.
TEST_F(MigrationStep, DicomSeriesNamesAreSplitIntoFolderAndFile)
{
    const Properties root = withProject(2, [](Properties &project) {
        Properties &descriptors = add(project, "descriptors");
        Properties &series = add(descriptors, "0");
        series.setParam("dataName", std::string("DICOM_SERIES=1.2.3"));
        series.setParam("dataDir", std::string("/p/q/r"));
        add(descriptors, "1").setParam("dataName", std::string("image.qvf"));
        add(descriptors, "2").setParam("dataName", std::string("image.nii"));
    });
    const Properties result = run(2, root);
    const Properties &d = at(result, "project/descriptors");
    EXPECT_EQ(at(d, "0").param<std::string>("dataName", ""), "r");
    EXPECT_EQ(at(d, "0").param<std::string>("dataDir", ""), "/p/q");
    EXPECT_EQ(at(d, "0").param<std::string>("subFileId", ""), "DICOM_SERIES_UID=1.2.3");
    // A ".qvf" file is given index 0, whereas the ".nii" file below gets an empty "subFileId". The
    // default "x" there tells a stored empty string from a missing parameter.
    EXPECT_EQ(at(d, "1").param<std::string>("subFileId", ""), "INDEX=0");
    EXPECT_EQ(at(d, "2").param<std::string>("subFileId", "x"), "");
}

// Step 6 takes the name from "patientName" and falls back to "dataName" when that is empty. Folder
// and file are joined with exactly one slash, whether "dataDir" ends in one ("rel/dir/") or not
// ("/abs"), and a relative path stays relative.
TEST_F(MigrationStep, DatasetsGetNameAndOneOriginalPath)
{
    const Properties root = withProject(6, [](Properties &project) {
        Properties &descriptors = add(project, "descriptors");
        Properties &patient = add(descriptors, "0");
        patient.setParam("dataName", std::string("a.nii"));
        patient.setParam("dataDir", std::string("rel/dir/"));
        patient.setParam("subFileId", std::string());
        patient.setParam("patientName", std::string("Doe"));
        Properties &plain = add(descriptors, "1");
        plain.setParam("dataName", std::string("b.nii"));
        plain.setParam("dataDir", std::string("/abs"));
        plain.setParam("subFileId", std::string());
        plain.setParam("patientName", std::string());
    });
    const Properties result = run(6, root);
    const Properties &d = at(result, "project/descriptors");
    EXPECT_EQ(at(d, "0").param<std::string>("name", ""), "Doe");
    EXPECT_EQ(at(d, "0").param<std::string>("originalDataPath", ""), "rel/dir/a.nii");
    EXPECT_FALSE(at(d, "0").hasParam("dataDir"));
    EXPECT_EQ(at(d, "1").param<std::string>("name", ""), "b.nii");
    EXPECT_EQ(at(d, "1").param<std::string>("originalDataPath", ""), "/abs/b.nii");
}

// Step 20 merges landmark and bounding box layers into one list, landmarks first: LMA gets 0, LMB
// 1 and BBA 2. The origin survives as "kind", 0 for landmarks and 1 for boxes. The type 13 is 1 +
// 4 + 8; flags 4 and 8 give way to 16, which leaves 17.
TEST_F(MigrationStep, GeometricLayersAreNumberedAcrossBothListsAndActionsFollow)
{
    const Properties root = withProject(20, [](Properties &project) {
        project.setParam("projectType", 13);
        project.setParam("activeLandmarks", 1);
        project.setParam("enabledActions", std::string("Brush;Landmarks;Bounding Boxes"));
        Properties &landmarks = add(project, "landmarkLayers");
        for (const char *id : {"LMA", "LMB"}) {
            // The key is the number of layers present before the call, so the two layers become
            // "0" and "1".
            Properties &layer = add(landmarks, std::to_string(landmarks.subProperties().size()));
            layer.setParam("id", std::string(id));
            add(layer, "0").setParam("name", std::string("Tip"));
        }
        Properties &box = add(add(project, "boundingBoxLayers"), "0");
        box.setParam("id", std::string("BBA"));
        add(box, "0").setParam("name", std::string("Lesion"));
    });
    const Properties result = run(20, root);
    const Properties &project = at(result, "project");
    const Properties &layers = at(project, "geometricAnnotationLayers");
    EXPECT_EQ(at(layers, "0").param<std::string>("id", ""), "LMA");
    EXPECT_EQ(at(layers, "1/0").param<int>("kind", -1), 0);
    EXPECT_EQ(at(layers, "2").param<std::string>("id", ""), "BBA");
    EXPECT_EQ(at(layers, "2/0").param<int>("kind", -1), 1);
    EXPECT_EQ(project.param<int>("projectType", 0), 17);
    EXPECT_FALSE(project.hasParam("activeLandmarks"));
    // The two old actions collapse into a single new one, not one for each.
    EXPECT_EQ(project.param<std::string>("enabledActions", ""), "Brush;Geometric Annotations");
    EXPECT_EQ(project.subProperties("landmarkLayers"), nullptr);
}

// Type 1 has neither flag 4 nor flag 8, so the old actions are removed without a replacement. The
// merged layer list is still created, but empty, and the project type stays 1.
TEST_F(MigrationStep, WithoutGeometricLayersOnlyTheOldActionsGo)
{
    const Properties root = withProject(20, [](Properties &project) {
        project.setParam("projectType", 1);
        project.setParam("enabledActions", std::string("Brush;Landmarks"));
    });
    // withProject hands out just the "project" node, so the interface settings are added to a copy
    // of the tree. Their "allowedActions" must be filtered like "enabledActions".
    Properties input = root;
    add(add(input, "uiSettings"), "annotation")
        .setParam("allowedActions", std::string("Bounding Boxes;Eraser"));
    const Properties result = run(20, input);
    const Properties &project = at(result, "project");
    EXPECT_TRUE(at(project, "geometricAnnotationLayers").subProperties().empty());
    EXPECT_EQ(project.param<int>("projectType", 0), 1);
    EXPECT_FALSE(project.hasParam("activeGeometricAnnotations"));
    EXPECT_EQ(project.param<std::string>("enabledActions", ""), "Brush");
    EXPECT_EQ(at(result, "uiSettings/annotation").param<std::string>("allowedActions", ""),
              "Eraser");
}

// Layer ids name folders, so a landmark layer and a box layer with the same id would end up in one
// folder. The step has to find this before it touches files, which is why a real file lies in the
// old place.
TEST_F(MigrationStep, DuplicateLayerIdsStopBeforeAnythingMoves)
{
    writeFile(m_context.folder + "/landmarks/SAME/a.txt", "x");
    const Properties root = withProject(20, [](Properties &project) {
        project.setParam("projectType", 12);
        add(add(project, "landmarkLayers"), "0").setParam("id", std::string("SAME"));
        add(add(project, "boundingBoxLayers"), "0").setParam("id", std::string("SAME"));
    });
    try {
        run(20, root);
        ADD_FAILURE();
    } catch (const std::runtime_error &error) {
        // rfind with position 0 matches only at the start, so the rest of the message is left
        // open.
        EXPECT_EQ(
            std::string(error.what()).rfind("There are two layers with the same id of SAME.", 0),
            0u);
    }
    // The target folder would exist if files had been moved before the ids were compared.
    EXPECT_FALSE(QFileInfo::exists(m_context.folder + "/geometricAnnotations/SAME"));
}

// Each row leaves out or mismatches one thing that its step needs and expects the exact message
// for it. The message has to come from that step, as run() executes no other.
TEST_F(MigrationStep, MissingKeysAreReportedByName)
{
    struct Row
    {
        const char *name;
        uint32_t from;
        // An empty function means that the tree gets no "project" node at all.
        std::function<void(Properties &)> fill;
        const char *error;
    };
    const Row rows[] = {
        {"V1LabelWithoutName", 1, [](Properties &p) { add(add(p, "availableLabels"), "0"); },
         "Couldn't read label name"},
        {"V4WithoutUiSettings", 4, [](Properties &) {}, "Couldn't read ui settings"},
        {"V14TagCountMismatch", 14,
         [](Properties &p) {
             // One known tag against two flags in the dataset, so the flags cannot be matched to
             // tags by position.
             add(add(p, "availableTags"), "0");
             add(add(p, "descriptors"), "0").setParam("tags", std::vector<bool>{true, false});
         },
         "Unexpected number of descriptor tags"},
        {"V16WithoutProject", 16, nullptr, "Cannot find 'project' subproperty"},
        {"V17WithoutDescriptors", 17, [](Properties &p) { add(p, "tagTypes"); },
         "Couldn't read descriptors"},
        {"V21WithoutOwnCopy", 21,
         [](Properties &p) {
             // The other two parameters are present, so that the missing "ownCopy" is what the
             // step stops at.
             Properties &d = add(add(p, "descriptors"), "0");
             d.setParam("originalDataPath", std::string("a"));
             d.setParam("subFileId", std::string());
         },
         "Couldn't read ownCopy from descriptor"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Properties root("root");
        root.setParam("version", int(row.from));
        // Calling an empty std::function throws std::bad_function_call, which is not a
        // runtime_error and would slip past the catch below.
        if (row.fill)
            row.fill(add(root, "project"));
        try {
            run(row.from, root);
            ADD_FAILURE();
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }
}

// The operations build on each other: "new" has to exist before files go into it, and on the way
// back a.txt must leave "new" before that folder can disappear. The two failing calls are mixed in
// to show that they do not disturb the rollback.
TEST(MigrationJournalTest, RollbackRestoresRewrittenFilesAndRemovesCreatedOnes)
{
    TemporaryDirectory dir("journal");
    const QString folder = QString::fromStdString(dir.path());
    writeFile(folder + "/a.txt", "old a");
    writeFile(folder + "/b.txt", "old b");
    const auto before = snapshot(folder);

    MigrationJournal journal;
    ASSERT_TRUE(journal.createDirectory(folder + "/new"));
    ASSERT_TRUE(journal.renameFile(folder + "/a.txt", folder + "/new/a.txt"));
    EXPECT_FALSE(journal.renameFile(folder + "/missing", folder + "/new/m")) << "missing source";
    ASSERT_TRUE(journal.copyFile(folder + "/b.txt", folder + "/new/b.txt"));
    EXPECT_FALSE(journal.copyFile(folder + "/b.txt", folder + "/new/b.txt")) << "existing target";
    Properties tree("t");
    tree.setParam("k", 1);
    // b.txt has already served as the source of a copy and is now overwritten, so the rollback
    // needs its old content and not just the removal of new files.
    ASSERT_TRUE(journal.saveProperties(folder + "/b.txt", tree));
    // Shows that the save really changed the file; otherwise the final comparison would say
    // nothing about restoring it.
    EXPECT_NE(readFile(folder + "/b.txt"), "old b");

    journal.rollback();
    EXPECT_EQ(snapshot(folder), before);
}

}  // namespace
