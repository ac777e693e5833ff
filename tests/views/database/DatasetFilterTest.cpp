/*
 * Checks how the page's stored filter settings turn into a predicate over datasets. A test starts
 * from settings with every filter off, changes a few keys, and either reads the resulting list
 * back through the project's sort filter or expects that no filter is made at all. The licence
 * block is also tested by itself, as a set of names that is read and written. The five records
 * differ in licence, flag, comments, name and patient, so that each filter leaves a list of its
 * own.
 */
#include "views/database/DatasetFilter.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "views/database/DatasetLicenseFilterState.h"

#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

using Ids = std::vector<std::string>;

// An in-memory project with a flag tag, two licences "open" and "clinical", and five records:
//   a: licence open,     flag set,   annotated (marked), named Liver_MR_01
//   b: licence clinical, flag set,   with comments
//   c: no licence,       flag unset, patient "Mr Smith"
//   d: licence clinical, flag unset
//   e: no licence,       flag set
// listed by identifier through the project's sort filter.
class DatasetFilterTest : public ::testing::Test
{
public:
    DatasetFilterTest()
        : project(Project::dummyProject({}, {}, {}))
    {
        // The tag has to exist before the records, because add() writes the value at tag index 0.
        project->tagSystem().appendNewBoolTag(QStringLiteral("Reviewed"), Qt::green);
        DatasetLicenseSystem::DatasetLicense open;
        DatasetLicenseSystem::DatasetLicense clinical;
        // Both ids come from default-constructed licences. The tests rely on them being different
        // and not empty, as an empty id marks a record without a licence.
        openId = open.id;
        clinicalId = clinical.id;
        project->datasetLicenseSystem().defineNewLicenses({open, clinical});

        add("a", openId, true).considerFrameAnnotated(0, true);
        // add() names a record after its id; the new name gives the text "mr" something to find in
        // a name, while record c has it in the patient.
        records["a"]->requestNameChange(QStringLiteral("Liver_MR_01"));
        add("b", clinicalId, true).requestCommentsChange(QStringLiteral("check"));
        DataDescriptor &smith = add("c", QString(), false);
        ImageMetadata metadata = smith.imageMetadata();
        metadata.patientName = "Mr Smith";
        DataDescriptor::WriteBack(smith).setImageMetadata(metadata);
        add("d", clinicalId, false);
        add("e", QString(), true);

        list = std::make_unique<ProjectSortFilter>(*project);
        // Ordering by identifier lets the expected lists be written in letter order.
        list->setSortFilter(
            [](const DataDescriptor *l, const DataDescriptor *r) {
                return l->identifier() < r->identifier();
            },
            {});
    }

    // Builds a record, hands it to the project and returns a reference to it. The project owns the
    // record from then on; the reference and the pointer in `records` only borrow it.
    DataDescriptor &add(const char *id, const QString &license, bool reviewed)
    {
        ImageMetadata metadata;
        metadata.images = 1;
        auto record = std::make_unique<DataDescriptor>(*project, metadata, QString::fromLatin1(id));
        record->requestNameChange(QString::fromLatin1(id));
        record->setDatasetLicenseId(license);
        // The tags are changed in a copy, which is then handed back as a plain list of values.
        TagValues tags = record->tags();
        tags.setBool(0, reviewed);
        DataDescriptor::Intake::setTagValues(*record, tags.values());
        // Taken before the move below, after which `record` is null; the object itself stays where
        // it is.
        DataDescriptor &out = *record;
        records[id] = record.get();
        project->addDummyDescriptor(std::move(record));
        return out;
    }

    // The page's stored settings with every filter off.
    static Properties settings()
    {
        Properties block;
        // The text, annotation and comment keys are written even when off, since a block lacking
        // one of them gives no filter.
        block.setParam("sortMode", int32_t(0));
        block.setParam("reverseSort", false);
        block.setParam("textFilter", std::string());
        block.setParam("annotationFilter", int32_t(0));
        block.setParam("commentFilter", int32_t(0));
        // As the page writes it: one string per tag of the project.
        block.addSubProperties("tagFilter")->setParam("0", std::string());
        // An empty licence block selects nothing and so lets every licence through.
        block.addSubProperties("licenseFilter");
        return block;
    }

    static void storeLicenses(Properties &block, const std::set<QString> &ids)
    {
        Properties *licenses = block.subProperties("licenseFilter");
        // Without this, ids stored by an earlier call would remain selected, because the names in
        // the block are what counts.
        licenses->clear();
        DatasetLicenseFilterState(ids).configuration(licenses);
    }

    // What the sort filter shows with the predicate the settings describe.
    Ids shown(const Properties &block)
    {
        DatasetFilterFunction filter = filterFunctionFromProperties(*project, &block);
        EXPECT_TRUE(filter);
        // Calling an empty function would throw, so a readable marker is returned and the
        // comparison fails with it.
        if (!filter)
            return {"<no filter>"};
        list->setSortFilter({}, filter);
        Ids out;
        for (const DataDescriptor *d : list->sortedFiltered())
            out.push_back(d->identifier().toStdString());
        return out;
    }

    // The sort filter is declared after the project and so destroyed before it.
    std::unique_ptr<Project> project;
    QString openId;
    QString clinicalId;
    std::map<std::string, DataDescriptor *> records;
    std::unique_ptr<ProjectSortFilter> list;
};

TEST_F(DatasetFilterTest, StoredLicenceFilterRestrictsTheList)
{
    Properties block = settings();
    EXPECT_EQ(shown(block), (Ids{"a", "b", "c", "d", "e"}));

    storeLicenses(block, {clinicalId});
    EXPECT_EQ(shown(block), (Ids{"b", "d"}));

    // The empty id stands for "no licence": c and e join a.
    storeLicenses(block, {QString(), openId});
    EXPECT_EQ(shown(block), (Ids{"a", "c", "e"}));

    // Licences the project no longer defines still count as a selection.
    storeLicenses(block, {QStringLiteral("gone")});
    EXPECT_EQ(shown(block), Ids{});

    // The full identifier shows its dataset whatever the other filters say.
    storeLicenses(block, {openId});
    // Record d has the clinical licence and no comments, so the licence and the comment filter
    // would each hide it; only the identifier match brings it in.
    block.setParam("textFilter", std::string("d"));
    block.setParam("commentFilter", int32_t(1));
    EXPECT_EQ(shown(block), (Ids{"d"}));
}

TEST_F(DatasetFilterTest, StoredLicenceBlockReadsNamesNotValues)
{
    Properties block;
    // The value is false, but the name alone selects records without a licence.
    block.setParam("none", false);
    block.setParam(clinicalId.toStdString(), true);
    DatasetLicenseFilterState state;
    // Replaced by configure(), not merged: the open licence is refused further down.
    state.selectedLicenses = {openId};
    state.configure(&block);
    EXPECT_EQ(state.selectedLicenses, (std::set<QString>{QString(), clinicalId}));
    EXPECT_TRUE(state.accepts(QString()));
    EXPECT_FALSE(state.accepts(openId));

    Properties written;
    state.configuration(&written);
    EXPECT_TRUE(written.param<bool>("none", false));
    EXPECT_TRUE(written.param<bool>(clinicalId.toStdString(), false));
    // Two names are selected and two are written, each with the value true.
    EXPECT_EQ(written.params().size(), 2u);

    // A null block leaves the selection as it was.
    state.configure(nullptr);
    EXPECT_EQ(state.selectedLicenses.size(), 2u);
    EXPECT_TRUE(DatasetLicenseFilterState().accepts(openId));
}

TEST_F(DatasetFilterTest, StoredFlagsTagsAndText)
{
    struct Case
    {
        const char *name;
        // Applied to fresh settings, so no case sees the changes of another.
        std::function<void(Properties &)> set;
        Ids expected;
    };
    // Stored 1 means "with" and 2 "without"; a number beyond the choices, such as 7, counts as
    // off. The text is an expression matched without regard to case: "CHE" finds the comment
    // "check", and a lone "(" does not parse, which hides everything.
    const std::vector<Case> cases{
        {"with annotations",
         [](Properties &p) { p.setParam("annotationFilter", int32_t(1)); },
         {"a"}},
        {"without annotations",
         [](Properties &p) { p.setParam("annotationFilter", int32_t(2)); },
         {"b", "c", "d", "e"}},
        {"with comments", [](Properties &p) { p.setParam("commentFilter", int32_t(1)); }, {"b"}},
        {"out-of-range combo filters nothing",
         [](Properties &p) { p.setParam("commentFilter", int32_t(7)); },
         {"a", "b", "c", "d", "e"}},
        {"tag flag set",
         [](Properties &p) { p.subProperties("tagFilter")->setParam("0", std::string("0")); },
         {"a", "b", "e"}},
        {"tag flag set, inverted",
         [](Properties &p) {
             // The key "0" is the tag's index and the value "0" asks for a set flag. That accepts
             // a, b and e; inverting leaves c and d.
             p.subProperties("tagFilter")->setParam("0", std::string("0"));
             p.subProperties("tagFilter")->setParam("invert", true);
         },
         {"c", "d"}},
        {"text in name or patient, any case",
         [](Properties &p) { p.setParam("textFilter", std::string("mr")); },
         {"a", "c"}},
        {"text in comments",
         [](Properties &p) { p.setParam("textFilter", std::string("CHE")); },
         {"b"}},
        {"invalid expression shows nothing",
         [](Properties &p) { p.setParam("textFilter", std::string("(")); },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Properties block = settings();
        c.set(block);
        EXPECT_EQ(shown(block), c.expected);
    }
}

TEST_F(DatasetFilterTest, UnusableSettingsGiveNoFilter)
{
    EXPECT_FALSE(filterFunctionFromProperties(*project, nullptr));
    // Each key is taken out of otherwise complete settings, so its absence alone causes the
    // missing filter.
    for (const char *key : {"textFilter", "annotationFilter", "commentFilter"}) {
        SCOPED_TRACE(key);
        Properties block = settings();
        block.removeParam(key);
        EXPECT_FALSE(filterFunctionFromProperties(*project, &block));
    }
    // Two tag filters stored for a project with one tag.
    Properties block = settings();
    block.subProperties("tagFilter")->setParam("0", std::string("0"));
    // The project has a single tag at index 0, so a text at index 1 has no tag to belong to.
    block.subProperties("tagFilter")->setParam("1", std::string("0"));
    EXPECT_FALSE(filterFunctionFromProperties(*project, &block));
    // No tag block in a project with tags: the stored state does not fit the tags.
    Properties noTags = settings();
    noTags.removeSubProperties(noTags.subProperties("tagFilter"));
    EXPECT_FALSE(filterFunctionFromProperties(*project, &noTags));
}

}  // namespace
