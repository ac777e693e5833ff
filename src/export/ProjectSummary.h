#pragma once

#include <QString>

#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;

namespace Export {

/// One row of the export page's project summary.
struct SummaryRow
{
    QString title;
    QString value;

    bool operator==(const SummaryRow &other) const
    {
        return title == other.title && value == other.value;
    }
};

/// The project summary: counts of datasets and images (and annotated datasets in projects with
/// layers), then minimum, median and maximum of in-plane size and spacing and, when the project
/// takes 3D images, of the slice count and slice spacing, over datasets with a spacing. One
/// section for all datasets, or "(Total)" and "(Filtered)" sections when the database view's
/// list (`filtered`) holds fewer.
std::vector<SummaryRow> projectSummary(const Project &project,
                                       const std::vector<DataDescriptor *> &filtered);

}  // namespace Export
}  // namespace Quarvex
