#pragma once

#include "project/Project.h"

#include <QString>

#include <memory>
#include <vector>

namespace Quarvex {

class Properties;

/// The "project" block of the project file and the factories that build a project from it.
class ProjectPersistence
{
public:
    static void configuration(const Project &project, Properties &block);
    /// Throws std::runtime_error "Missing ..." for a required key, and the readers' errors of
    /// layers, tags, records, experiments and licences.
    static void configure(Project &project, const Properties &block);

    static std::unique_ptr<Project> loadLocalProject(const QString &folder, const Properties &block,
                                                     bool readOnly);
    static std::unique_ptr<Project>
    createNewLocalProject(Project::Settings settings,
                          std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwise,
                          std::vector<std::unique_ptr<Project::AnnotationLayer>> geometric);
    static std::unique_ptr<Project> dummyProject(const Properties &block);
};

}  // namespace Quarvex
