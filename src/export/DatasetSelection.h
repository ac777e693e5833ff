#pragma once

#include "export/ExportOptions.h"

#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectSortFilter;

namespace Export {

/// The datasets an export writes, in order: from the source the filtering names (the project's
/// order, except a database selection, which keeps its own), then without unlabelled datasets
/// when asked, then only those of the accepted licences. `sortFilter` is needed only for the
/// two selections that refer to the database view; without it they give an empty list (logged).
std::vector<DataDescriptor *>
getDatasetsToBeExported(const Project &project, const ProjectSortFilter *sortFilter,
                        const ExportOptions::FilteringOptions &filtering, ExportType exportType,
                        int layerIndex);

}  // namespace Export
}  // namespace Quarvex
