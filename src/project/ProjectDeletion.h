#pragma once

#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
struct ProjectParts;

/// Removing datasets from a project together with the files the project holds for them.
class ProjectDeletion
{
public:
    /// Local and in-memory projects: each listed record of the project is taken out, announced,
    /// dropped from the experiments and (local only) its own files are removed, never anything
    /// outside the project folder. Server projects refuse: deleting there needs the server.
    static bool deleteDescriptors(Project &project, const ProjectParts &parts,
                                  const std::vector<DataDescriptor *> &list);
    /// Takes one record out of the project's list: the loaded dataset leaves first (unsaved)
    /// when it is the record's, the removal is announced and the experiments drop their data of
    /// it. Files are left alone, and descriptorsDeleted is left to the caller, once it has taken
    /// out all it takes. Null when the record is not the project's.
    static std::unique_ptr<DataDescriptor> takeOut(Project &project, const ProjectParts &parts,
                                                   const DataDescriptor *record);
};

}  // namespace Quarvex
