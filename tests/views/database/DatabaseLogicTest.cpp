/*
 * Checks the dataset list's logic without any widgets: sort order, grouping, user-visible texts,
 * preview rows, context-menu state and which datasets may be deleted. Sorting, grouping and
 * preview tests build records in memory, where the order of the add() calls is the project order
 * that stable sorting must keep. The list export, menu and deletion tests instead open a project
 * written to a temporary folder once per suite. Each of them opens it anew, so they share the
 * files but not the project objects.
 */
#include "views/database/DatabaseLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"
#include "support/FixtureProject.h"

#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Quarvex;

namespace {

// An in-memory project with a bool tag "Flag" and a float tag "Score", and records made by add().
class SortGroupTest : public ::testing::Test
{
public:
    // The order of the two tags matters: "Flag" comes first, so it is the tag that add() sets at
    // index 0 and that kFirstTagSortMode sorts by.
    SortGroupTest()
        : project(Project::dummyProject({}, {}, {}))
    {
        project->tagSystem().appendNewBoolTag(QStringLiteral("Flag"), Qt::green);
        project->tagSystem().appendNewFloatTag(QStringLiteral("Score"), Qt::red);
    }

    // Builds a one-image record with the id "<name>-id" and hands it to the project. The returned
    // pointer is not owning and stays usable only while the fixture's project holds the record.
    DataDescriptor *add(const QString &name, std::vector<std::string> grouping = {},
                        bool flag = false, int slices = 1, Eigen::Vector3d spacing = {1, 1, 1})
    {
        ImageMetadata metadata;
        metadata.images = 1;
        metadata.slices = slices;
        metadata.spacing = spacing;
        metadata.grouping = std::move(grouping);
        auto record = std::make_unique<DataDescriptor>(*project, metadata, name + "-id");
        record->requestNameChange(name);
        // The flag is set on a local TagValues and then passed back whole through the intake call,
        // which is what stores it in the record.
        TagValues tags = record->tags();
        tags.setBool(0, flag);
        DataDescriptor::Intake::setTagValues(*record, tags.values());
        // Taken before the move below, since the unique_ptr is empty afterwards.
        DataDescriptor *out = record.get();
        project->addDummyDescriptor(std::move(record));
        return out;
    }

    std::vector<QString> sortedNames(int mode, bool reverse)
    {
        std::vector<DataDescriptor *> list;
        for (const auto &record : project->descriptors())
            list.push_back(record.get());
        // The sort has to be stable: the comparator treats names such as "b" and "B" as equal, and
        // only stability then leaves them in project order.
        std::stable_sort(list.begin(), list.end(),
                         datasetComparator(project->tagSystem().tagTypes(), mode, reverse));
        std::vector<QString> names;
        for (DataDescriptor *record : list)
            names.push_back(record->name());
        return names;
    }

    std::unique_ptr<Project> project;
};

using Names = std::vector<QString>;

TEST_F(SortGroupTest, NameSortIsNumericCaseInsensitiveAndStable)
{
    add("scan 10");
    add("Scan 9");
    add("b");
    add("B");
    // Digits compare as numbers, so 9 comes before 10, although a plain character comparison would
    // put "1" first. The reversed list below is no mirror image: "b" still precedes "B", so
    // reversing has to swap the comparison and not flip the finished list.
    EXPECT_EQ(sortedNames(SortByName, false), (Names{"b", "B", "Scan 9", "scan 10"}));
    // Reverse flips the order; equal keys still keep the project order.
    EXPECT_EQ(sortedNames(SortByName, true), (Names{"scan 10", "Scan 9", "b", "B"}));
}

TEST_F(SortGroupTest, TagModesSortDescendingAndSpacingIgnoresZOfFlatImages)
{
    add("off", {}, false, 1, {1.0, 1.0, 9.0});  // a flat image: its z spacing does not count
    add("on", {}, true, 4, {2.0, 2.0, 2.0});
    EXPECT_EQ(sortedNames(kFirstTagSortMode, false), (Names{"on", "off"}));
    EXPECT_EQ(sortedNames(kFirstTagSortMode, true), (Names{"off", "on"}));
    // With z left out, "off" has a largest spacing of 1 against 2 for "on", so it comes first in
    // this ascending mode. Counting its z of 9 would turn the order round.
    EXPECT_EQ(sortedNames(SortByMaxSpacing, false), (Names{"off", "on"}));
}

TEST(GroupDisplayName, SeparatorTrimmingAndUnnamed)
{
    // The title is what follows the first "|||", trimmed, and later separators stay in it. A blank
    // title falls back to the part before the separator, and if that is empty too the placeholder
    // appears.
    const std::vector<std::pair<std::string, QString>> cases{
        {"p1|||  Jane Doe \t", "Jane Doe"},
        {"p1|||", "p1"},
        {"p1|||   ", "p1"},
        {"plain", "plain"},
        {"a|||b|||c", "b|||c"},
        {"", "<Unnamed>"},
        {"|||", "<Unnamed>"},
    };
    for (const auto &[raw, title] : cases)
        EXPECT_EQ(groupDisplayName(raw), title) << raw;
}

// Titles of the tree, depth first, indented by two spaces per level, leaves as [names].
void describe(const GalleryGrouping::Node &node, int depth, QStringList &out)
{
    for (const auto &child : node.children) {
        // A leaf is written at the same indent as an inner node beside it. Under two grouping
        // levels that makes depth 2, hence the four spaces before "[a,d]" in the expected tree.
        if (auto *inner = dynamic_cast<GalleryGrouping::Node *>(child.get())) {
            out << QString(depth * 2, ' ') + QString::fromStdString(inner->name);
            describe(*inner, depth + 1, out);
        } else if (auto *leaf
                   = dynamic_cast<GalleryGrouping::Leaf<DataDescriptor> *>(child.get())) {
            QStringList names;
            for (DataDescriptor *record : leaf->elements)
                names << record->name();
            out << QString(depth * 2, ' ') + "[" + names.join(',') + "]";
        }
    }
}

TEST_F(SortGroupTest, GroupingNestsLevelsUpToTheChosenOne)
{
    add("a", {"p1|||Ann", "s1|||CT", "r1"});
    add("b", {"p2|||Bob", "s1|||CT"});
    add("c", {"p1|||Ann"});  // no study
    add("d", {"p1|||Ann", "s1|||CT", "r2"});
    std::vector<DataDescriptor *> all;
    for (const auto &record : project->descriptors())
        all.push_back(record.get());
    const std::vector<std::string> hierarchy{"Patient", "Study", "Series"};

    QStringList tree;
    // Level 2 uses the first two entries of each grouping, so a and d share a leaf although their
    // third entries, r1 and r2, differ. c has no second entry and lands under the placeholder. b
    // has the same second entry as a but gets its own node, because levels nest inside their
    // parent.
    describe(groupDatasets(all, hierarchy, 2), 0, tree);
    EXPECT_EQ(tree, (QStringList{"Ann", "  CT", "    [a,d]", "  <Unnamed>", "    [c]", "Bob",
                                 "  CT", "    [b]"}));

    tree.clear();
    // Level 0 creates no inner nodes: all records sit in one leaf at the root, in the order they
    // were passed.
    describe(groupDatasets(all, hierarchy, 0), 0, tree);
    EXPECT_EQ(tree, QStringList{"[a,b,c,d]"});

    // An empty list gives one empty section; so does a level past the hierarchy.
    tree.clear();
    describe(groupDatasets({}, hierarchy, 0), 0, tree);
    EXPECT_EQ(tree, QStringList{"[]"});
}

TEST(DatasetCount, ShownAndTotal)
{
    EXPECT_EQ(datasetCountText(1234, 1234), "1234 datasets");
    EXPECT_EQ(datasetCountText(17, 1234), "17/1234 datasets");
    // Each digit of the total becomes an 8 in the shown part, so 1234 gives "8888/1234" and 123
    // gives "888/123".
    EXPECT_EQ(widestDatasetCountText(1234), "8888/1234 datasets");
    EXPECT_EQ(widestDatasetCountText(123), "888/123 datasets");
}

TEST(DatasetMessages, DeleteQuestionAndCopySummary)
{
    // The flag adds the sentence about the original data, and the count decides between "dataset"
    // and "datasets".
    EXPECT_EQ(deleteQuestionText(1, true),
              "You are about to remove <b>1</b> dataset from this project.<br>Their tags and "
              "annotation data will be deleted.<br>The original data will not be "
              "affected.<br><b>This cannot be undone.</b> Do you want to proceed?");
    EXPECT_EQ(deleteQuestionText(3, false),
              "You are about to remove <b>3</b> datasets from this project.<br>Their tags and "
              "annotation data will be deleted.<br><b>This cannot be undone.</b> Do you want to "
              "proceed?");
    // The arguments are the copied and the failed count. A count of zero drops its sentence, and
    // the line break appears only when both are present.
    EXPECT_EQ(copySummaryText(2, 1), "2 datasets have been copied into the project.\n1 dataset "
                                     "could not be copied into the project.");
    EXPECT_EQ(copySummaryText(1, 0), "1 dataset has been copied into the project.");
    EXPECT_EQ(copySummaryText(0, 2), "2 datasets could not be copied into the project.");
}

TEST(ModalityName, PlatformNamesWithNoneAndUnknown)
{
    // 9 and -1 lie just outside the named range on either side and must both give the fallback
    // text.
    const std::vector<std::pair<int, QString>> cases{
        {0, "N/A"}, {1, "X-Ray"}, {2, "CT"},     {3, "MRI"},   {4, "Ultrasound"}, {5, "Video"},
        {6, "NM"},  {7, "OCT"},   {8, "Labels"}, {9, "FIXME"}, {-1, "FIXME"}};
    for (const auto &[modality, name] : cases)
        EXPECT_EQ(modalityName(modality), name) << modality;
}

TEST_F(SortGroupTest, PreviewRowsFollowTheImage)
{
    struct Case
    {
        int slices;
        Eigen::Vector3d spacing;
        QString expected;  // empty: no "Spacing" row
    };
    // One slice leaves z out, so 3.0 never shows up. Spacings that are all equal collapse into one
    // value, but with eight slices 1, 1, 2.5 is written in full although x and y agree. All zeros
    // give no row.
    const std::vector<Case> cases{
        {1, {0.5, 0.5, 3.0}, "0.5mm"},
        {1, {0.5, 0.7, 3.0}, "0.5mm, 0.7mm"},
        {8, {1.0, 1.0, 2.5}, "1mm, 1mm, 2.5mm"},
        {8, {2.0, 2.0, 2.0}, "2mm"},
        {1, {0.0, 0.0, 0.0}, ""},
    };
    for (const Case &c : cases) {
        DataDescriptor *record = add("x", {}, false, c.slices, c.spacing);
        // Stays null when no "Spacing" row turns up, and a null QString compares equal to the
        // empty expected text.
        QString spacing;
        bool edited = false;
        for (const auto &[label, value] : previewInfoRows(*record)) {
            if (label == "Spacing")
                spacing = value;
            edited = edited || label == "Latest Edit Time";
        }
        EXPECT_EQ(spacing, c.expected) << c.slices;
        EXPECT_FALSE(edited) << "never edited after import";
    }
}

// The fixture project, written once for the tests below.
class FixtureLogicTest : public ::testing::Test
{
public:
    // Runs once before the suite's first test, so the 14 datasets are written a single time.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        Testing::FixtureOptions options;
        options.datasets = 14;
        Testing::writeFixtureProject(folder->path() + "/p", options);
    }
    static void TearDownTestSuite()
    {
        // Destroying the QTemporaryDir also removes the folder with the written project, so this
        // must wait until the last test is done.
        delete folder;
        folder = nullptr;
    }
    static QTemporaryDir *folder;
};
QTemporaryDir *FixtureLogicTest::folder = nullptr;

TEST_F(FixtureLogicTest, DataListHasOneFieldPerActiveLayer)
{
    auto project = Testing::openFixtureProject(folder->path() + "/p");
    const auto &records = project->descriptors();
    // Deliberately not in project order: the text must list the datasets as chosen, 2, 0, 5, below
    // the header and without a trailing line break.
    const std::vector<DataDescriptor *> chosen{records[2].get(), records[0].get(),
                                               records[5].get()};
    QString expected = "Data;Segmentation;GeometricAnnotations";
    for (DataDescriptor *record : chosen)
        expected += "\n" + QString::fromStdString(record->absoluteDataSourcePath().toLocalFile())
                    + ";" + record->pixelwise()->dataPath() + ";"
                    + record->geometricAnnotations()->dataPath();
    EXPECT_EQ(dataListText(chosen), expected);
    // The paths are the project's own files.
    EXPECT_TRUE(records[0]->pixelwise()->dataPath().startsWith(folder->path() + "/p/labels/"));
    // Index 0 of the split text is the header, so index 1 is the first chosen dataset.
    EXPECT_TRUE(dataListText(chosen).split('\n')[1].startsWith(folder->path() + "/p/data/"));
}

TEST_F(FixtureLogicTest, MenuRulesOverSelectionsAndProjects)
{
    auto local = Testing::openFixtureProject(folder->path() + "/p");
    auto readOnly = Testing::openFixtureProject(folder->path() + "/p", true);
    // The same datasets as a server project: the address is never contacted here.
    Properties block("project");
    // The local project's configuration is written into the block, and the server project is built
    // from it, so row numbers mean the same datasets in both.
    local->configuration(&block);
    auto server
        = ProjectFactory::openServerProject("http://127.0.0.1:9/api/v1/projects/3", block, false);
    ASSERT_TRUE(server->type() == Project::Type::Remote);
    const auto pick = [](Project &project, std::vector<int> rows) {
        std::vector<DataDescriptor *> out;
        for (int row : rows)
            out.push_back(project.descriptors()[std::size_t(row)].get());
        return out;
    };
    // Row 6 is read-only in the fixture, row 0 has a label map, row 3 is marked annotated.
    ASSERT_TRUE(local->descriptors()[6]->readonly());
    ASSERT_TRUE(local->descriptors()[0]->pixelwise()->hasData());

    enum Kind { Local, ReadOnly, Server };
    struct Case
    {
        const char *what;
        Kind kind;
        std::vector<int> rows;
        bool menu, single, tags, deleteEnabled, exportSegmentation, hasDelete, hasOpenInHost;
    };
    // The menu needs a selection, and single actions need exactly one dataset. One read-only
    // dataset is enough to hide the tag entries, while deletion stays enabled as long as one
    // writable dataset is selected: rows 6 and 1 allow it, row 6 alone does not. Segmentation
    // export needs a single dataset with labels, so rows 0 and 1 together do not offer it.
    const std::vector<Case> cases{
        {"nothing", Local, {}, false, false, true, false, false, true, true},
        {"one with labels", Local, {0}, true, true, true, true, true, true, true},
        {"one without labels", Local, {1}, true, true, true, true, false, true, true},
        {"two", Local, {0, 1}, true, false, true, true, false, true, true},
        {"read-only mix", Local, {6, 1}, true, false, false, true, false, true, true},
        {"read-only only", Local, {6}, true, true, false, false, false, true, true},
        {"read-only project", ReadOnly, {0}, true, true, true, true, true, false, false},
        {"server, nothing", Server, {}, false, false, true, false, false, true, true},
        {"server, one", Server, {1}, true, true, true, true, false, true, true},
        {"server, two", Server, {0, 1}, true, false, true, true, false, true, true},
    };
    for (const Case &c : cases) {
        Project &project = c.kind == Server ? *server : c.kind == ReadOnly ? *readOnly : *local;
        const DatasetMenuState state = datasetMenuState(project, pick(project, c.rows), nullptr);
        EXPECT_EQ(state.menuEnabled, c.menu) << c.what;
        // "Copy share link" is among the single-dataset entries.
        EXPECT_EQ(state.showSingleActions, c.single) << c.what;
        EXPECT_EQ(state.showTagEntries, c.tags) << c.what;
        EXPECT_EQ(state.deleteEnabled, c.deleteEnabled) << c.what;
        EXPECT_EQ(state.showExportSegmentation, c.exportSegmentation) << c.what;
        EXPECT_EQ(state.hasDelete, c.hasDelete) << c.what;
        EXPECT_EQ(state.hasOpenInHost, c.hasOpenInHost) << c.what;
        // These entries depend on the kind of project alone, not on the selection, so they are
        // derived from the kind instead of taking up table columns.
        EXPECT_EQ(state.hasTagEntries, c.kind != ReadOnly) << c.what;
        EXPECT_EQ(state.hasMakeLocal, c.kind != ReadOnly) << c.what;
        EXPECT_EQ(state.hasReleaseLock, c.kind == Server) << c.what;
        EXPECT_EQ(state.hasCopyShareLink, c.kind == Server) << c.what;
    }
    const DatasetMenuState readOnlyOnly = datasetMenuState(*local, pick(*local, {6}), nullptr);
    EXPECT_EQ(readOnlyOnly.deleteToolTip, "Read-only datasets cannot be deleted.");

    // Related data: only datasets of the loaded one's dimensionality, never the loaded one.
    DataDescriptor *loaded = local->descriptors()[0].get();  // 2D
    EXPECT_TRUE(datasetMenuState(*local, pick(*local, {4}), loaded).showAddRelated);
    EXPECT_FALSE(datasetMenuState(*local, pick(*local, {1}), loaded).showAddRelated)
        << "a volume next to a 2D image";
    EXPECT_FALSE(datasetMenuState(*local, pick(*local, {0, 4}), loaded).showAddRelated);
    // Changes the loaded dataset, so it has to follow the checks above: from here on row 4 counts
    // as related and the menu offers removal instead of adding.
    ASSERT_TRUE(loaded->addRelatedData({local->descriptors()[4]->identifier(), std::nullopt}));
    const DatasetMenuState related = datasetMenuState(*local, pick(*local, {4}), loaded);
    EXPECT_FALSE(related.showAddRelated);
    EXPECT_TRUE(related.showRemoveRelated);
}

TEST_F(FixtureLogicTest, DeletionLeavesReadOnlyDatasetsOut)
{
    auto project = Testing::openFixtureProject(folder->path() + "/p");
    DataDescriptor *readOnly = project->descriptors()[6].get();
    DataDescriptor *writable = project->descriptors()[1].get();
    // Matches the menu table: the mixed selection keeps its writable dataset, and the purely
    // read-only one leaves nothing to delete.
    EXPECT_EQ(deletableDatasets({readOnly, writable}), std::vector<DataDescriptor *>{writable});
    EXPECT_TRUE(deletableDatasets({readOnly}).empty());
}

}  // namespace
