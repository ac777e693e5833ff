#pragma once

#include "dataset/ProjectStorage.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectContext;
struct ProjectParts;

/// Removing datasets from a project together with the files the project holds for them.
class ProjectDeletion
{
public:
    /// Asks the project's storage to delete the listed records of the project. Where the
    /// records leave at once (local and in-memory projects) each is taken out, announced,
    /// dropped from the experiments and (local only) its own files are removed, never anything
    /// outside the project folder. A server deletes them and announces each deletion, which
    /// takes the record out then; `refused` (may be null) gets the number the server kept.
    /// True when something was deleted, or at least one deletion was accepted by the server.
    static bool deleteDescriptors(Project &project, const ProjectParts &parts,
                                  const std::vector<DataDescriptor *> &list,
                                  std::size_t *refused = nullptr);
    /// The server's half of deleteDescriptors(), prepared here for being sent from a worker
    /// (ProjectStorage::prepareRecordDeletion); empty where the records leave at once or when
    /// none of the listed records is the project's.
    static ProjectStorage::RecordDeletion prepare(const ProjectParts &parts,
                                                  const ProjectContext &context,
                                                  const std::vector<DataDescriptor *> &list);
    /// Takes one record out of the project's list: the loaded dataset leaves first (unsaved)
    /// when it is the record's, the removal is announced and the experiments drop their data of
    /// it. Files are left alone, and descriptorsDeleted is left to the caller, once it has taken
    /// out all it takes. Null when the record is not the project's.
    static std::unique_ptr<DataDescriptor> takeOut(Project &project, const ProjectParts &parts,
                                                   const DataDescriptor *record);
};

}  // namespace Quarvex
