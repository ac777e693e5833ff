/*
 * Builds the list of datasets an export run will write. source() first gathers candidates by the
 * chosen selection, then getDatasetsToBeExported() strikes out unlabelled datasets and those whose
 * licence is not accepted. Both filters are optional and only remove entries, so the order set by
 * source() survives to the end. The returned pointers do not own their datasets.
 */
#include "export/DatasetSelection.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Core/Log.h>

#include <algorithm>
#include <unordered_set>

namespace Quarvex::Export {

namespace {

using Filtering = ExportOptions::FilteringOptions;

// Gathers the candidates before any filter runs. The two cases that read `sortFilter` log and
// leave the list empty when it is null, so the caller sees the same result as for a selection that
// matches nothing.
std::vector<DataDescriptor *> source(const Project &project, const ProjectSortFilter *sortFilter,
                                     const Filtering &filtering)
{
    std::vector<DataDescriptor *> result;
    switch (filtering.selection) {
    case Filtering::AllDatasets:
        for (const auto &descriptor : project.descriptors())
            result.push_back(descriptor.get());
        break;
    case Filtering::CurrentlyVisible: {
        if (!sortFilter) {
            QVX_LOG_ERROR("", "Cannot export datasets visible in the database without an "
                              "instance of ProjectSortFilter");
            break;
        }
        // The view's order is its sort; the export keeps the project's order.
        const std::unordered_set<const DataDescriptor *> visible(
            sortFilter->sortedFiltered().begin(), sortFilter->sortedFiltered().end());
        for (const auto &descriptor : project.descriptors()) {
            if (visible.count(descriptor.get()))
                result.push_back(descriptor.get());
        }
        break;
    }
    case Filtering::CurrentlySelected:
        if (!sortFilter) {
            QVX_LOG_ERROR("", "Cannot export datasets selected in the database without an "
                              "instance of ProjectSortFilter");
            break;
        }
        result = sortFilter->selection();
        break;
    case Filtering::MatchingFilter: {
        // The match function is built once from the project's tag types and then applied to the
        // tag values of each dataset.
        const auto matches
            = filtering.customDataFilter.matchFunction(project.tagSystem().tagTypes());
        for (const auto &descriptor : project.descriptors()) {
            if (matches(descriptor->tags().values()))
                result.push_back(descriptor.get());
        }
        break;
    }
    }
    return result;
}

// Decides whether a dataset survives `exportOnlyLabeled`. Being considered annotated is enough by
// itself; otherwise the answer depends on the layer being exported. For LabelMapLayer with index
// 1, a dataset with data only in layer 0 is dropped unless it is considered annotated.
bool isLabelled(const DataDescriptor &descriptor, ExportType type, int layerIndex)
{
    if (descriptor.isConsideredAnnotated())
        return true;
    switch (type) {
    // A tags export looks at no layer, so the labelled filter removes nothing here.
    case TagsEncoding:
        return true;
    case LabelMapLayer: {
        // The record can be null, so it is tested before hasData().
        const auto *record = descriptor.pixelwise(size_t(layerIndex));
        return record && record->hasData();
    }
    case AnnotationLayer: {
        const auto *record = descriptor.geometricAnnotations(size_t(layerIndex));
        return record && record->hasData();
    }
    default:
        return false;
    }
}

}  // namespace

std::vector<DataDescriptor *>
getDatasetsToBeExported(const Project &project, const ProjectSortFilter *sortFilter,
                        const ExportOptions::FilteringOptions &filtering, ExportType exportType,
                        int layerIndex)
{
    std::vector<DataDescriptor *> result = source(project, sortFilter, filtering);
    if (filtering.exportOnlyLabeled) {
        // remove_if keeps the relative order of the survivors, and erase then cuts off the
        // leftover tail.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const DataDescriptor *d) {
                                        return !isLabelled(*d, exportType, layerIndex);
                                    }),
                     result.end());
    }
    if (filtering.licenseFilter.hasFilter()) {
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const DataDescriptor *d) {
                                        return !filtering.licenseFilter.accepts(
                                            d->datasetLicenseId());
                                    }),
                     result.end());
    }
    return result;
}

}  // namespace Quarvex::Export
