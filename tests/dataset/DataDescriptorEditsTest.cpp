/*
 * Checks the edits a user can make to a dataset record: name, comments, tags, grouping, licence,
 * frame marks and links to related records. Each test drives records of a TestProject, which
 * collects announcements as text in project.events, so the tests compare both the new state and
 * the exact order of the signals. Setting project.remote turns the same requests into server
 * requests, which are refused here and must leave the record unchanged. Tests clear the event list
 * before the step they examine where earlier calls have already filled it.
 */
#include "DataDescriptorTestProject.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quarvex;
using Quarvex::Testing::TestProject;

namespace {

using Events = std::vector<std::string>;

// Records "a" (four frames) and "b" in a project with a bool tag, a locked float tag and one
// licence "lic".
class DataDescriptorEditsTest : public ::testing::Test
{
protected:
    // The tags and licences are defined before the records are added. Tag 0 is the open bool tag
    // and tag 1 the locked float tag; index 2 is used as the first one out of range.
    DataDescriptorEditsTest()
    {
        project.tags.appendNewBoolTag(QStringLiteral("Seen"), Qt::red);
        project.tags.appendNewFloatTag(QStringLiteral("Score"), Qt::blue);
        // The tag is changed in a copy of the list and the whole list is defined again.
        TagType locked = project.tags.tagTypes()[1];
        locked.locked = true;
        std::vector<TagType> tags = project.tags.tagTypes();
        tags[1] = locked;
        project.tags.defineNewTags(tags);
        project.licenses.defineNewLicenses(
            {DatasetLicenseSystem::DatasetLicense(QStringLiteral("lic"), {})});
        ImageMetadata frames;
        frames.images = 4;
        a = &project.addRecord("a", frames);
        b = &project.addRecord("b");
        // The related-data signals are written to the same list as the project's own events, so
        // their order relative to an unload can be compared.
        a->signalRelatedDataChanged.connect([this] { project.events.push_back("related a"); });
        b->signalRelatedDataChanged.connect([this] { project.events.push_back("related b"); });
    }

    // The project owns the records; the two pointers only refer to them and are valid as long as
    // the project keeps them.
    TestProject project;
    DataDescriptor *a = nullptr;
    DataDescriptor *b = nullptr;
};

TEST_F(DataDescriptorEditsTest, LocalEditsChangeTheRecordAndAnnounceIt)
{
    // An empty name is refused, while a name equal to the present one succeeds without an event.
    EXPECT_FALSE(a->requestNameChange(QString()));
    EXPECT_TRUE(a->requestNameChange(QStringLiteral("new")));
    EXPECT_TRUE(a->requestNameChange(QStringLiteral("new")));  // equal: nothing announced
    EXPECT_TRUE(a->requestCommentsChange(QStringLiteral("c")));
    EXPECT_TRUE(a->requestReadOnlyChange(true));
    EXPECT_TRUE(a->requestTagChange(0, TagValue::fromBool(true)));
    EXPECT_FALSE(a->requestTagChange(1, TagValue::fromFloat(2.0f)));  // locked
    EXPECT_FALSE(a->requestTagChange(2, TagValue::fromBool(true)));   // no such tag
    EXPECT_TRUE(a->requestGroupingChange({"P|||x"}));
    a->setDatasetLicenseId(QStringLiteral("unknown"));
    a->setDatasetLicenseId(QStringLiteral("lic"));
    a->setDatasetLicenseId(QStringLiteral("lic"));
    // One rename and six modifications: name, comments, read-only, tag 0, grouping and the
    // licence. The unknown licence and the repeated one add nothing, and the rename comes before
    // its own modified event.
    EXPECT_EQ(project.events, (Events{"rename a new", "modified a", "modified a", "modified a",
                                      "modified a", "modified a", "modified a"}));
    EXPECT_EQ(a->name(), QStringLiteral("new"));
    EXPECT_TRUE(a->readonly());
    bool ok = false;
    EXPECT_TRUE(a->tags().getBool(0, &ok));
    EXPECT_EQ(a->imageMetadata().grouping, std::vector<std::string>{"P|||x"});
    EXPECT_EQ(a->datasetLicenseId(), QStringLiteral("lic"));
}

TEST_F(DataDescriptorEditsTest, FrameMarksKeepTheSummaryFlag)
{
    a->considerFrameAnnotated(2, true);
    a->considerFrameAnnotated(3, true);
    // Frame 3 is still marked, so the summary flag stays set until that mark goes too.
    a->considerFrameAnnotated(2, false);
    EXPECT_TRUE(a->isConsideredAnnotated());
    a->considerFrameAnnotated(3, false);
    a->considerFrameAnnotated(3, false);  // unchanged
    a->considerFrameAnnotated(4, true);   // beyond the frames
    EXPECT_FALSE(a->isConsideredAnnotated());
    EXPECT_FALSE(a->isConsideredAnnotated(4));
    // Four of the six calls change a mark; the repeated one and the one for frame 4 of frames 0 to
    // 3 announce nothing.
    EXPECT_EQ(project.events.size(), 4u);
}

TEST_F(DataDescriptorEditsTest, ServerProjectRequestsAreRefusedAndLeaveTheRecord)
{
    // Gives the record a known name while edits are still local; the event this may raise is then
    // dropped.
    ASSERT_TRUE(a->requestNameChange(QStringLiteral("a")));
    project.events.clear();
    project.remote = true;
    Quarvex::Testing::LogCapture log;
    EXPECT_TRUE(a->requestNameChange(a->name()));  // equal: no request
    // Tag 0 is already false, so this also succeeds without a request, as the empty log shows.
    EXPECT_TRUE(a->requestTagChange(0, TagValue::fromBool(false)));
    EXPECT_TRUE(log.entries().empty());

    EXPECT_FALSE(a->requestReadOnlyChange(true));
    EXPECT_FALSE(a->requestNameChange(QStringLiteral("n")));
    EXPECT_FALSE(a->requestCommentsChange(QStringLiteral("c")));
    EXPECT_FALSE(a->requestTagChange(0, TagValue::fromBool(true)));
    EXPECT_FALSE(a->requestGroupingChange({"g"}));
    EXPECT_FALSE(a->requestTagChange(1, TagValue::fromFloat(std::nanf(""))));  // locked
    // Each refused field leaves its own error line, so the log tells which edit failed.
    for (const char *line :
         {"Could not update dataset 'readonly'", "Could not update dataset 'name'",
          "Could not update dataset 'comment'", "Could not update dataset 'tags'",
          "Could not update dataset 'grouping' metadata"})
        EXPECT_TRUE(log.contains(Log::Error, "", line)) << line;
    EXPECT_FALSE(a->readonly());
    EXPECT_EQ(a->name(), QStringLiteral("a"));
    EXPECT_TRUE(project.events.empty());

    a->setDatasetLicenseId(QStringLiteral("lic"));  // local even on a server project
    EXPECT_EQ(a->datasetLicenseId(), QStringLiteral("lic"));
}

TEST_F(DataDescriptorEditsTest, RelatedDataIsKeptOnBothSides)
{
    ASSERT_TRUE(a->addRelatedData({QStringLiteral("b"), Eigen::Matrix4d::Identity()}));
    // An ID can be linked once; a second entry is refused even though its transform differs.
    EXPECT_FALSE(a->addRelatedData({QStringLiteral("b"), std::nullopt}));
    // An ID without a record in the project is accepted, but then there is no other side to
    // update.
    ASSERT_TRUE(a->addRelatedData({QStringLiteral("gone"), std::nullopt}));
    ASSERT_EQ(b->relatedData().size(), 1u);
    // The counterpart in b names a but carries no transform, although a's entry has one.
    EXPECT_EQ(b->relatedData()[0], (DataDescriptor::RelatedData{QStringLiteral("a"), {}}));
    // Adding the counterpart to b does not fire b's signal; both events come from a.
    EXPECT_EQ(project.events, (Events{"related a", "related a"}));

    // An index past the end is limited to the last entry: 5 becomes 1 with two entries.
    a->setSelectedRelatedDataIndex(5);
    EXPECT_EQ(a->selectedRelatedDataIndex(), 1);
    a->setSelectedRelatedDataIndex(0);
    EXPECT_EQ(a->selectedRelatedDataDescriptor(), b);
    EXPECT_TRUE(a->isRelatedDimensionCompatible());
    ImageMetadata volume = b->imageMetadata();
    volume.slices = 1;  // a has 0 slices: one 2D, one not
    DataDescriptor::WriteBack(*b).setImageMetadata(volume);
    EXPECT_FALSE(a->isRelatedDimensionCompatible());

    // The selected entry's related image is unloaded once, before the list changes.
    project.events.clear();
    project.relatedLoaded = true;
    EXPECT_TRUE(a->removeRelatedData(QStringLiteral("b")));
    EXPECT_EQ(a->selectedRelatedDataIndex(), -1);
    EXPECT_EQ(a->selectedRelatedData(), nullptr);
    EXPECT_TRUE(b->relatedData().empty());
    // For the selected entry the unload comes first, while the entry is still in the list.
    EXPECT_EQ(project.events, (Events{"unload related", "related a"}));
    EXPECT_FALSE(a->removeRelatedData(QStringLiteral("b")));
}

TEST_F(DataDescriptorEditsTest, RemovingAnUnselectedEntryUnloadsOnlyALoadedRelatedImage)
{
    ASSERT_TRUE(a->addRelatedData({QStringLiteral("b"), std::nullopt}));
    ASSERT_TRUE(a->addRelatedData({QStringLiteral("gone"), std::nullopt}));
    a->setSelectedRelatedDataIndex(0);
    // The first pass removes "gone" while "b" is selected and loaded; the second removes "b" with
    // nothing selected or loaded.
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "related image loaded" : "none loaded");
        const QString removed = loaded ? QStringLiteral("gone") : QStringLiteral("b");
        // Without this, "b" would still be the selected entry and the pass would test the other
        // removal path.
        if (!loaded)
            a->setSelectedRelatedDataIndex(-1);
        project.events.clear();
        project.relatedLoaded = loaded;
        EXPECT_TRUE(a->removeRelatedData(removed));
        // For an unselected entry the list change is announced first and the unload follows, the
        // reverse of the order for a selected one.
        EXPECT_EQ(project.events,
                  (loaded ? Events{"related a", "unload related"} : Events{"related a"}));
    }
    EXPECT_TRUE(a->relatedData().empty());
}

TEST_F(DataDescriptorEditsTest, DestructionIsAnnouncedFirst)
{
    const DataDescriptor *seen = nullptr;
    QString id;
    // The handler reads the identifier through the pointer, so the signal must come while the
    // record is still intact. The text is copied here because the record is gone after the erase.
    a->signalDestroyed.connect([&](DataDescriptor *d) {
        seen = d;
        id = d->identifier();
    });
    const DataDescriptor *expected = a;
    project.records.erase(project.records.begin());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(id, QStringLiteral("a"));
}

}  // namespace
