#pragma once

#include "export/ExportOptions.h"
#include "export/ProjectSummary.h"
#include "io/ImageFormats.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectSortFilter;

namespace Export {

/// The training/validation preview of the split options.
struct SplitPreview
{
    /// "<b>n</b> datasets for training / <b>m</b> datasets for validation".
    QString counts;
    /// "(n matching)" texts of the balance filter and of the two tag filters.
    QString balanceMatching;
    QString trainingMatching;
    QString validationMatching;
    /// Tags mode: some dataset is in both sets.
    bool inBothSets = false;
};

/// What a set of export options would export out of the project and the database view's list:
/// the datasets, the formats that can store all of them, the split preview, the matches of the
/// tags encoding and the project summary. Holds what it last computed; refresh() and
/// summarize() compute it again. GUI thread.
class ExportedDataPreview final
{
public:
    /// The references outlive the preview. Until the first refresh every format of
    /// `formatTable` is offered.
    ExportedDataPreview(const Project &project, const ProjectSortFilter &sortFilter,
                        const std::vector<IO::OutputFormat> &formatTable);

    /// Recomputes the exported datasets, the formats, the tag matches and the split preview
    /// (the latter only when `options` split the datasets).
    void refresh(const ExportOptions &options);
    /// Recomputes the project summary over the database view's list.
    void summarize();
    /// Drops a dataset about to be destroyed from the exported ones.
    void forget(const DataDescriptor *dataset);

    const std::vector<DataDescriptor *> &exportedData() const { return m_exportedData; }
    /// The formats that can store every exported dataset, in table order.
    const std::vector<const IO::OutputFormat *> &supportedFormats() const { return m_formats; }
    /// "NIFTI (.nii)" and so on, as the format list shows them.
    QStringList formatItems() const;
    const SplitPreview &splitPreview() const { return m_splitPreview; }
    const std::vector<SummaryRow> &summary() const { return m_summary; }
    /// Datasets each row of the tags encoding takes among the exported datasets.
    const std::vector<int> &tagMatchCounts() const { return m_tagMatchCounts; }
    /// "<b>n/t</b> datasets selected for export".
    QString exportedCountText() const;
    /// "Export n datasets".
    QString exportButtonText() const;

private:
    void refreshSplitPreview(const ExportOptions &options);

    const Project &m_project;
    const ProjectSortFilter &m_sortFilter;
    const std::vector<IO::OutputFormat> &m_formatTable;
    std::vector<DataDescriptor *> m_exportedData;
    std::vector<const IO::OutputFormat *> m_formats;
    SplitPreview m_splitPreview;
    std::vector<SummaryRow> m_summary;
    std::vector<int> m_tagMatchCounts;
};

}  // namespace Export
}  // namespace Quarvex
