#pragma once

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
};

}  // namespace Quarvex
