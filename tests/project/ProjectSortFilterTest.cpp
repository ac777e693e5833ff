/*
 * Checks how a sorted, filtered view of a project's records reacts when records are renamed,
 * added, deleted or loaded, and when its selection or its rules change. The fixture builds the
 * project and the list and logs the list's three signals into one vector. A table of cases then
 * runs a setup step, empties that log, runs the change and compares the list, the selection, the
 * signals and the current record. Separate tests cover a freshly built list, ties in the
 * comparator and the reaction to added records and layer signals.
 */
#include "project/ProjectSortFilter.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

using Names = std::vector<std::string>;

// An in-memory project with records "a" to "e", named like their identifiers, listed by name
// without the records whose name starts with "x". Every signal of the list is recorded.
class ProjectSortFilterTest : public ::testing::Test
{
public:
    ProjectSortFilterTest()
        : project(Project::dummyProject({}, {}, {}))
    {
        for (const char *id : {"a", "b", "c", "d", "e"}) {
            auto record = std::make_unique<DataDescriptor>(*project, ImageMetadata{},
                                                           QString::fromLatin1(id));
            // The constructor receives the identifier only. Without this request the name would
            // stay empty, as it does for record "f" in the last test, and all five records would
            // tie in the sort order.
            record->requestNameChange(QString::fromLatin1(id));
            // The pointer has to be saved before the move below, which leaves the local unique_ptr
            // empty. The map only looks records up and owns none of them.
            records[id] = record.get();
            project->addDummyDescriptor(std::move(record));
        }
        list = std::make_unique<ProjectSortFilter>(*project);
        list->setSortFilter(
            [](const DataDescriptor *l, const DataDescriptor *r) { return l->name() < r->name(); },
            [](const DataDescriptor *d) { return !d->name().startsWith(QLatin1Char('x')); });
        // Connected after the comparator and filter are set, so what that first setup emits is not
        // in the log. The three handlers share one vector, which keeps the order between different
        // signals visible.
        list->signalListChanged.connect([this] { events.push_back("list"); });
        list->signalSelectionChanged.connect([this] { events.push_back("selection"); });
        list->signalCurrentChanged.connect([this] { events.push_back("current"); });
    }

    // Reports identifiers, not names, because they stay fixed through a rename: after "e" is
    // renamed to "b" the result still shows which of the two records named "b" comes first.
    static Names ids(const std::vector<DataDescriptor *> &records)
    {
        Names out;
        for (const DataDescriptor *d : records)
            out.push_back(d->identifier().toStdString());
        return out;
    }
    void rename(const char *id, const char *name)
    {
        // at() throws for an identifier missing from the map, where operator[] would quietly
        // insert a null record and dereference it.
        records.at(id)->requestNameChange(QString::fromLatin1(name));
    }
    void select(Names which)
    {
        std::vector<DataDescriptor *> selection;
        for (const std::string &id : which)
            selection.push_back(records.at(id));
        // The records are passed in the order the test wrote them, which matters because the cases
        // also check the order of the selection.
        list->setSelection(selection);
    }

    // A dataset of the record, without an image, made the project's loaded one.
    void load(const char *id)
    {
        project->setCurrentDataSet(std::make_unique<DataSet>(*records.at(id)));
    }

    // Members are destroyed in reverse order of declaration, so the list goes away before the
    // project it was built on. Keep the project declared first.
    std::unique_ptr<Project> project;
    std::map<std::string, DataDescriptor *> records;
    std::unique_ptr<ProjectSortFilter> list;
    Names events;
};

// One row of the table. The last four fields describe the state after the change, and the signals
// are those of the change alone, in order and with repeats.
struct ChangeCase
{
    const char *name;
    std::function<void(ProjectSortFilterTest &)> before;  // not recorded
    std::function<void(ProjectSortFilterTest &)> change;
    Names list;
    Names selection;
    Names signals;
    const char *current;  // the record of the loaded dataset afterwards
};

// Every case gets a newly built fixture, so a rename or a loaded dataset in one row cannot
// influence another. The rows' functions work on that fixture from outside the class, which is why
// its members are public.
class ProjectSortFilterChange : public ProjectSortFilterTest,
                                public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(ProjectSortFilterChange, UpdatesListSelectionAndSignals)
{
    const ChangeCase &c = GetParam();
    // Rows without a setup step hold an empty std::function, and calling one would throw
    // std::bad_function_call.
    if (c.before)
        c.before(*this);
    // Must stand between the two steps: a setup such as a selection emits signals of its own,
    // which would otherwise be counted as part of the change.
    events.clear();
    c.change(*this);
    EXPECT_EQ(ids(list->sortedFiltered()), c.list);
    EXPECT_EQ(ids(list->selection()), c.selection);
    EXPECT_EQ(events, c.signals);
    // A null name in the row means that no record is current. It has to be tested first, as the
    // map's key cannot be built from a null pointer.
    EXPECT_EQ(list->currentDescriptor(), c.current ? records.at(c.current) : nullptr);
}

// Two rows pin down how ties are placed. Renaming the listed "e" to "b" yields a, e, b, c, d, so a
// moved record lands before its equal; letting the refused "c" back in under the name "b" yields
// a, b, c, d, e, so a newly accepted one lands after it. In the first row "c2" still sorts between
// "b" and "d", so the place stays the same and nothing is emitted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectSortFilterChange,
    ::testing::Values(ChangeCase{"change_that_keeps_the_place_is_silent",
                                 nullptr,
                                 [](auto &t) { t.rename("c", "c2"); },
                                 {"a", "b", "c", "d", "e"},
                                 {},
                                 {},
                                 nullptr},
                      ChangeCase{"moved_record_goes_in_front_of_its_equals",
                                 nullptr,
                                 [](auto &t) { t.rename("e", "b"); },
                                 {"a", "e", "b", "c", "d"},
                                 {},
                                 {"list"},
                                 nullptr},
                      ChangeCase{"accepted_record_goes_behind_its_equals",
                                 [](auto &t) { t.rename("c", "x"); },
                                 [](auto &t) { t.rename("c", "b"); },
                                 {"a", "b", "c", "d", "e"},
                                 {},
                                 {"list"},
                                 nullptr},
                      ChangeCase{"refused_selected_record_leaves_list_then_selection",
                                 [](auto &t) {
                                     // Deliberately not in list order: what remains after "c"
                                     // drops out is d, a, which shows that the selection keeps the
                                     // order it was given.
                                     t.select({"d", "c", "a"});
                                 },
                                 [](auto &t) { t.rename("c", "x"); },
                                 {"a", "b", "d", "e"},
                                 {"d", "a"},
                                 {"list", "selection"},
                                 nullptr},
                      ChangeCase{"refused_unselected_record_leaves_only_the_list",
                                 [](auto &t) { t.select({"a"}); },
                                 [](auto &t) { t.rename("c", "x"); },
                                 {"a", "b", "d", "e"},
                                 {"a"},
                                 {"list"},
                                 nullptr},
                      ChangeCase{"refused_record_staying_refused_is_silent",
                                 [](auto &t) { t.rename("c", "x"); },
                                 [](auto &t) { t.rename("c", "x2"); },
                                 {"a", "b", "d", "e"},
                                 {},
                                 {},
                                 nullptr},
                      ChangeCase{"inserted_record_is_not_selected",
                                 [](auto &t) {
                                     // Refusing the record first makes the later rename back to
                                     // "c" an insertion. Only "a" is selected in between, so the
                                     // expected selection proves that the returning record does
                                     // not join it.
                                     t.rename("c", "x");
                                     t.select({"a"});
                                 },
                                 [](auto &t) { t.rename("c", "c"); },
                                 {"a", "b", "c", "d", "e"},
                                 {"a"},
                                 {"list"},
                                 nullptr},
                      ChangeCase{"selection_keeps_only_listed_records",
                                 [](auto &t) { t.rename("c", "x"); },
                                 [](auto &t) {
                                     // The setup has filtered "c" out, so it is dropped from the
                                     // request, while "e" and "a" stay in the requested order. The
                                     // list itself is unchanged, hence the selection signal alone.
                                     t.select({"c", "e", "a"});
                                 },
                                 {"a", "b", "d", "e"},
                                 {"e", "a"},
                                 {"selection"},
                                 nullptr},
                      ChangeCase{"rebuild_after_deleting_a_selected_record",
                                 [](auto &t) {
                                     // One selected record is deleted and one survives, so the
                                     // rebuild has to shrink the selection to "d" and not empty
                                     // it.
                                     t.select({"b", "d"});
                                 },
                                 [](auto &t) { t.project->deleteDescriptors({t.records.at("b")}); },
                                 {"a", "c", "d", "e"},
                                 {"d"},
                                 {"list", "selection"},
                                 nullptr},
                      ChangeCase{"new_filter_alone_keeps_the_comparator",
                                 [](auto &t) { t.select({"e"}); },
                                 [](auto &t) {
                                     // The null comparator leaves sorting by name in force, while
                                     // the new filter replaces the old one. It refuses the
                                     // selected "e", so both the list and the selection change.
                                     t.list->setSortFilter(nullptr, [](const DataDescriptor *d) {
                                         return d->name() != QStringLiteral("e");
                                     });
                                 },
                                 {"a", "b", "c", "d"},
                                 {},
                                 {"list", "selection"},
                                 nullptr},
                      ChangeCase{"loaded_dataset_record_becomes_current",
                                 [](auto &t) { t.select({"a"}); },
                                 [](auto &t) { t.load("c"); },
                                 {"a", "b", "c", "d", "e"},
                                 {"a"},
                                 {"current"},
                                 "c"},
                      ChangeCase{"switching_datasets_clears_then_sets_the_record",
                                 [](auto &t) { t.load("c"); },
                                 [](auto &t) { t.load("d"); },
                                 {"a", "b", "c", "d", "e"},
                                 {},
                                 {"current", "current"},
                                 "d"},
                      ChangeCase{"unloading_clears_the_current_record",
                                 [](auto &t) { t.load("c"); },
                                 [](auto &t) { t.project->unloadCurrentDataSet(); },
                                 {"a", "b", "c", "d", "e"},
                                 {},
                                 {"current"},
                                 nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProjectSortFilterTest, RebuildKeepsProjectOrderAmongEquals)
{
    // Without any rules the list holds all five records in ascending order of their addresses,
    // with nothing selected and nothing current.
    ProjectSortFilter fresh(*project);
    std::vector<DataDescriptor *> byPointer = fresh.sortedFiltered();
    EXPECT_TRUE(std::is_sorted(byPointer.begin(), byPointer.end()));
    EXPECT_EQ(byPointer.size(), 5u);
    EXPECT_TRUE(fresh.selection().empty());
    EXPECT_EQ(fresh.currentDescriptor(), nullptr);

    // A comparator that is never true makes all records equal, so the expected order can only come
    // from the order in which the project holds them. The null filter keeps the earlier one, which
    // the rename to "x" below relies on.
    list->setSortFilter([](const DataDescriptor *, const DataDescriptor *) { return false; },
                        nullptr);
    EXPECT_EQ(ids(list->sortedFiltered()), (Names{"a", "b", "c", "d", "e"}));
    rename("a", "x");  // the filter stayed
    EXPECT_EQ(ids(list->sortedFiltered()), (Names{"b", "c", "d", "e"}));
}

TEST_F(ProjectSortFilterTest, StartsWithoutRecordOfAnAlreadyLoadedDataSet)
{
    // Loaded before the second list exists. That list learns of the current record from later
    // loads only, so it starts with none and picks up "d" afterwards.
    load("b");
    ProjectSortFilter fresh(*project);
    EXPECT_EQ(fresh.currentDescriptor(), nullptr);
    load("d");
    EXPECT_EQ(fresh.currentDescriptor(), records.at("d"));
}

TEST_F(ProjectSortFilterTest, FollowsAddedRecordsAndLayerChanges)
{
    // Record "f" never gets a name. An empty name does not start with "x", so the filter lets it
    // through.
    project->addDummyDescriptor(
        std::make_unique<DataDescriptor>(*project, ImageMetadata{}, QStringLiteral("f")));
    EXPECT_EQ(list->sortedFiltered().size(), 6u);  // empty name sorts first
    EXPECT_EQ(list->sortedFiltered().front()->identifier(), QStringLiteral("f"));
    // Both layer signals make the list announce a change although no record was touched. With the
    // one for the added record that makes the three entries expected below.
    project->signalLayersChanged.emitSignal();
    project->signalActiveLayerChanged.emitSignal();
    EXPECT_EQ(events, (Names{"list", "list", "list"}));
}

}  // namespace
