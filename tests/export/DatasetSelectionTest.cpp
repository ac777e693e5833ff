/*
 * Checks which records of a project are picked for export, and in which order. The fixture builds
 * five records that differ in tags, licence and kind of label data, plus a sort and filter view on
 * the same project. Each test changes one set of filtering options step by step and compares the
 * returned identifiers, so settings from an earlier step stay in force unless they are
 * overwritten.
 */
#include "export/DatasetSelection.h"

#include "export/MemoryProject.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;
using Filtering = ExportOptions::FilteringOptions;

namespace {

// Records a..e in project order:
//   a: reviewed, open licence, label data in layer 1 only
//   b: marked annotated, clinical licence
//   c: reviewed, no licence, label data in layer 0
//   d: no licence, annotation data
//   e: reviewed, quality poor, open licence
class DatasetSelection : public ::testing::Test
{
protected:
    DatasetSelection()
    {
        memory.add("a", true, 0, memory.openId).pixelwise(1)->setHasData(true);
        memory.add("b", false, 0, memory.clinicalId).considerFrameAnnotated(0, true);
        memory.add("c", true).pixelwise(0)->setHasData(true);
        memory.add("d").geometricAnnotations(0)->setHasData(true);
        memory.add("e", true, 1, memory.openId);
        view = std::make_unique<ProjectSortFilter>(*memory.project);
    }

    // Keeps the order in which the records are returned, so comparisons check order as well as
    // content. Without withView the selection gets a null view.
    std::vector<std::string> ids(const Filtering &filtering, Export::ExportType type, int layer,
                                 bool withView = true)
    {
        std::vector<std::string> out;
        for (const DataDescriptor *d : Export::getDatasetsToBeExported(
                 *memory.project, withView ? view.get() : nullptr, filtering, type, layer))
            out.push_back(d->identifier().toStdString());
        return out;
    }

    // Declared before view, so the view is destroyed first and does not outlive the project it was
    // built on.
    Testing::MemoryProject memory;
    std::unique_ptr<ProjectSortFilter> view;
};

using Ids = std::vector<std::string>;

TEST_F(DatasetSelection, SourcesKeepTheProjectOrderExceptTheViewsSelection)
{
    Filtering filtering;
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"a", "b", "c", "d", "e"}));

    // The view sorted backwards, without "c": still the project order.
    view->setSortFilter(
        [](const DataDescriptor *l, const DataDescriptor *r) {
            return l->identifier() > r->identifier();
        },
        [](const DataDescriptor *d) { return d->identifier() != QLatin1String("c"); });
    filtering.selection = Filtering::CurrentlyVisible;
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"a", "b", "d", "e"}));

    // The selection is given as e, then a, and comes back in that order, unlike the visible
    // records above.
    view->setSelection({memory.records["e"], memory.records["a"]});
    filtering.selection = Filtering::CurrentlySelected;
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"e", "a"}));

    filtering.selection = Filtering::MatchingFilter;
    filtering.customDataFilter.setBoolFilter(0, TagFilterState::With);
    filtering.customDataFilter.setEnumFilter(1, {1});
    // a and c are reviewed too, but only e also has quality 1. This source reads the project
    // directly, so the result is the same without a view.
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"e"}));
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0, false), (Ids{"e"}));
}

TEST_F(DatasetSelection, ViewSelectionsWithoutTheViewAreEmptyAndLogged)
{
    // Has to exist before the first selection runs, since both messages are looked up only at the
    // end.
    Testing::LogCapture log;
    Filtering filtering;
    filtering.selection = Filtering::CurrentlyVisible;
    EXPECT_TRUE(ids(filtering, Export::LabelMapLayer, 0, false).empty());
    filtering.selection = Filtering::CurrentlySelected;
    EXPECT_TRUE(ids(filtering, Export::LabelMapLayer, 0, false).empty());
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Cannot export datasets visible in the database without an instance "
                             "of ProjectSortFilter"));
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Cannot export datasets selected in the database without an "
                             "instance of ProjectSortFilter"));
}

TEST_F(DatasetSelection, OnlyLabelledFollowsTheExportedKindAndLayer)
{
    Filtering filtering;
    filtering.exportOnlyLabeled = true;
    // b counts as labelled for either label layer and for annotations because its frame is marked
    // annotated, although it has no data. The others need data in the very layer exported: c in
    // label layer 0, a in label layer 1, d in annotation layer 0. Exporting tags drops nobody, and
    // with no export type only the annotated mark counts.
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"b", "c"}));
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 1), (Ids{"a", "b"}));
    EXPECT_EQ(ids(filtering, Export::AnnotationLayer, 0), (Ids{"b", "d"}));
    EXPECT_EQ(ids(filtering, Export::TagsEncoding, 0), (Ids{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(ids(filtering, Export::NoExportType, 0), (Ids{"b"}));
}

TEST_F(DatasetSelection, LicenceFilterKeepsOnlyTheAcceptedLicences)
{
    Filtering filtering;
    // A null string in the accepted list stands for records without a licence, here c and d. Once
    // it is left out, those two are dropped.
    filtering.licenseFilter.selectedLicenses = {QString()};
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"c", "d"}));
    filtering.licenseFilter.selectedLicenses = {memory.openId, memory.clinicalId};
    EXPECT_EQ(ids(filtering, Export::LabelMapLayer, 0), (Ids{"a", "b", "e"}));
}

}  // namespace
