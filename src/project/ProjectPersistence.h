#pragma once

#include "project/Project.h"

#include <QString>

#include <memory>
#include <vector>

namespace Quarvex {

class Properties;

struct ProjectParts;

/// The "project" block of the project file, and the checks and readers the project's factories
/// use.
class ProjectPersistence
{
public:
    static void configuration(const Project &project, Properties &block);
    /// Reads the block into the parts of a project fresh from the constructor. Throws
    /// std::runtime_error "Missing ..." for a required key, and the readers' errors of layers,
    /// tags, records, experiments and licences.
    static void configure(Project &project, const ProjectParts &parts, const Properties &block);
    /// The same, consuming the block: each record's entries are released once it is built, while
    /// they are still in the cache, and the project is not held in memory twice.
    static void configure(Project &project, const ProjectParts &parts, Properties &&block);

    /// Throws std::runtime_error when a new local project cannot be made with these settings
    /// and layers (no name, no folder, a folder that is not empty, layers against the type).
    static void checkNewLocalProject(const Project::Settings &settings, bool noPixelwise,
                                     bool noGeometric);
    /// The layers stored in the list under key; none without the list.
    template <class Layer>
    static std::vector<std::unique_ptr<Layer>> readLayers(const Properties &block, const char *key);

private:
    static void configure(Project &project, const ProjectParts &parts, const Properties &block,
                          Properties *consumable);
};

}  // namespace Quarvex
