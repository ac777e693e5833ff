/*
 * Works out from the export options which datasets would be exported, and keeps the results for
 * display. refresh() selects the datasets first, because the fitting formats, the tag matches and
 * the split texts are all derived from that list. The text builders and accessors only read what
 * was last stored. Dataset pointers are borrowed, so forget() has to be called before a listed
 * dataset is destroyed.
 */
#include "export/ExportedDataPreview.h"

#include "dataset/DataDescriptor.h"
#include "export/DataSplit.h"
#include "export/DatasetSelection.h"
#include "export/LabelEncoding.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <QCoreApplication>

#include <algorithm>

namespace Quarvex::Export {

namespace {

using Splitting = ExportOptions::SplittingOptions;

QString previewText(const char *text)
{
    return QCoreApplication::translate("ExportView", text);
}

QString matching(int count)
{
    return previewText("(%1 matching)").arg(count);
}

}  // namespace

ExportedDataPreview::ExportedDataPreview(const Project &project,
                                         const ProjectSortFilter &sortFilter,
                                         const std::vector<IO::OutputFormat> &formatTable)
    : m_project(project)
    , m_sortFilter(sortFilter)
    , m_formatTable(formatTable)
{
    // The pointers lead straight into the caller's table, which must not be reallocated or
    // reassigned while the preview is in use.
    for (const IO::OutputFormat &row : m_formatTable)
        m_formats.push_back(&row);
}

void ExportedDataPreview::refresh(const ExportOptions &options)
{
    // A copy, so the caller's options stay as they are. The labelled-frames filter counts only
    // together with the labelled-datasets filter; set on its own it has no effect.
    ExportOptions::FilteringOptions filtering = options.filtering;
    filtering.exportOnlyLabeledFrames
        = filtering.exportOnlyLabeled && filtering.exportOnlyLabeledFrames;
    const auto &type = options.labelEncoding.activeExportType;
    m_exportedData
        = getDatasetsToBeExported(m_project, &m_sortFilter, filtering, type.type, type.index);

    m_formats.clear();
    for (const IO::OutputFormat &row : m_formatTable) {
        // With no exported dataset all_of is true, so the whole table is offered.
        const bool fits = std::all_of(m_exportedData.begin(), m_exportedData.end(),
                                      [&row](const DataDescriptor *dataset) {
                                          return row.canExport(dataset->imageMetadata());
                                      });
        if (fits)
            m_formats.push_back(&row);
    }

    m_tagMatchCounts.clear();
    // Counts are taken only for exactly one tags encoding; with none or several the list stays
    // empty.
    if (options.labelEncoding.tags.size() == 1)
        m_tagMatchCounts = LabelEncoding::tagMatchCounts(
            m_project, options.labelEncoding.tags.front(), m_exportedData);
    refreshSplitPreview(options);
}

void ExportedDataPreview::summarize()
{
    m_summary = projectSummary(m_project, m_sortFilter.sortedFiltered());
}

void ExportedDataPreview::forget(const DataDescriptor *dataset)
{
    // Compares addresses only. Formats, tag matches and split texts keep their values until the
    // next refresh().
    m_exportedData.erase(std::remove(m_exportedData.begin(), m_exportedData.end(), dataset),
                         m_exportedData.end());
}

void ExportedDataPreview::refreshSplitPreview(const ExportOptions &options)
{
    if (!options.splitDatasets)
        return;
    const DataSplits splits = splitDataTrainingValidation(
        m_exportedData, m_project.tagSystem().tagTypes(), options.splitting);
    // The counts come from the first split, also when there are several; without any split they
    // are 0.
    const int training = splits.trainingSets.empty() ? 0 : int(splits.trainingSets[0].size());
    const int validation = splits.validationSets.empty() ? 0 : int(splits.validationSets[0].size());
    m_splitPreview.counts = previewText("<b>%1</b> datasets for training / <b>%2</b> datasets for "
                                        "validation")
                                .arg(training)
                                .arg(validation);
    switch (options.splitting.splitMode) {
    case Splitting::Random:
        m_splitPreview.balanceMatching = matching(splits.balancedCount);
        break;
    case Splitting::Tags:
        m_splitPreview.trainingMatching = matching(training);
        m_splitPreview.validationMatching = matching(validation);
        m_splitPreview.inBothSets = splits.inBothSets;
        break;
    case Splitting::CrossValidation:
        break;
    }
}

QStringList ExportedDataPreview::formatItems() const
{
    QStringList items;
    for (const IO::OutputFormat *row : m_formats)
        items << QStringLiteral("%1 (.%2)").arg(row->name, row->extension);
    return items;
}

QString ExportedDataPreview::exportedCountText() const
{
    // 0 and 1 take the singular: "0/12 dataset", "1/12 dataset", "2/12 datasets".
    const size_t n = m_exportedData.size();
    return previewText("<b>%1/%2</b> dataset%3 selected for export")
        .arg(n)
        .arg(m_project.descriptors().size())
        .arg(n < 2 ? QString() : QStringLiteral("s"));
}

QString ExportedDataPreview::exportButtonText() const
{
    const size_t n = m_exportedData.size();
    return previewText("Export %1 dataset%2").arg(n).arg(n < 2 ? QString() : QStringLiteral("s"));
}

}  // namespace Quarvex::Export
