#pragma once

#include <Quarvex/Core/Flags.h>

#include <cstdint>

namespace Quarvex {

class Progress;
class Project;
struct ProjectParts;

/// What a merge of another project takes over.
enum class ImportProjectOption : int32_t {
    AddNew = 1,          ///< datasets this project lacks are added
    ForceCopy = 2,       ///< added datasets' images are stored in this project even when linked
    UpdateExisting = 4,  ///< datasets both projects hold are updated
    CopyLabelData = 8,   ///< label maps and annotation files, each kind when the layers match
    PreserveTags = 16,   ///< tag values, when the tag types match
};
QVX_DECLARE_FLAG_OPERATORS(ImportProjectOption)

/// Counts of a merge (or of its dry run); all zero when it was refused.
struct ProjectMergeResult
{
    bool ok = false;
    int32_t newDatasets = 0;
    int32_t updatedDatasets = 0;
    /// Existing datasets whose label-map or annotation files were (would be) replaced.
    int32_t labelDataUpdated = 0;
    int32_t tagsUpdated = 0;
    int32_t loadFailures = 0;
    int32_t saveFailures = 0;
    int32_t incompatibleDatasets = 0;
    bool tagTypesDiffer = false;
    bool labelTypesDiffer = false;
    bool annotationTypesDiffer = false;
};

/// Takes datasets, tags and label data over from another local project. GUI thread only.
class ProjectMerge
{
public:
    /// The other project is only read. A dry run changes nothing and gives the counts the real
    /// run would give, unless images then fail to load or store. Refused (all zero) for server
    /// projects and when both projects share their folder.
    static ProjectMergeResult importDescriptorsFromProject(Project &project,
                                                           const ProjectParts &parts,
                                                           const Project &other,
                                                           Flags<ImportProjectOption> options,
                                                           bool dryRun, Progress *progress);
};

}  // namespace Quarvex
