#pragma once

#include "dataset/LayersToModify.h"
#include "io/ImportEntry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class Project;
struct ProjectParts;
class SharedImageSet;

namespace Dicom {
class DatasetCache;
}

/// Counts and messages of one import into a project, for the import summary.
struct ProjectImportResult
{
    int32_t importedDatasets = 0;
    /// Images whose kind the project does not accept.
    int32_t skippedDatasets = 0;
    /// Images already in the project.
    int32_t duplicateDatasets = 0;
    int32_t failedLabelMaps = 0;
    int32_t importedLabelMaps = 0;
    /// Entries or images that gave no dataset because they failed (each has its error text).
    int32_t failedDatasets = 0;
    /// The import's progress task was cancelled.
    bool interrupted = false;
    /// Texts for the user, in the order they arose.
    std::vector<std::string> errors;
    /// Entries that gave label maps; they are written into their datasets after all datasets.
    std::vector<Import::Entry> labelMapEntries;
    /// Identifiers of the records created, in creation order.
    std::vector<std::string> newIds;
};

/// Brings files, folders and DICOM sources into a project as new datasets, with the label maps
/// that come with them. Runs on the calling thread; nothing else may use the project meanwhile.
class ProjectImport
{
public:
    /// Imports every entry, then the label maps found among them. Announces the new datasets
    /// once at the end; per-record changes are not announced while it runs.
    static ProjectImportResult importEntries(Project &project, const ProjectParts &parts,
                                             const std::vector<Import::Entry> &entries, bool copy,
                                             LayersToModify layers, Progress *progress);
    /// Imports one entry; with `image` and `copy` that image is stored instead of loading the
    /// entry (the caller keeps it).
    static ProjectImportResult importEntry(Project &project, const ProjectParts &parts,
                                           const Import::Entry &entry, bool copy,
                                           SharedImageSet *image,
                                           std::shared_ptr<Dicom::DatasetCache> cache,
                                           Progress *progress);
    /// Finds the dataset whose DICOM instances the segmentations reference and writes them into
    /// its layers; false when none matches or the layer import fails.
    static bool importLayers(Project &project, const std::vector<SharedImageSet *> &labelMaps,
                             LayersToModify layers, Progress *progress);
};

}  // namespace Quarvex
