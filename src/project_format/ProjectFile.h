#pragma once

#include "project/ProjectPath.h"

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <cstdint>
#include <memory>

namespace Quarvex {
class Project;
}  // namespace Quarvex

namespace Quarvex::ProjectHelpers {

/// The version the application reads and writes.
inline constexpr uint32_t kCurrentProjectVersion = 23;

/// The content of a current project file.
struct ProjectDB
{
    uint32_t version = kCurrentProjectVersion;
    Properties project{"project"};
    /// Empty when the file has none.
    Properties uiSettings{"uiSettings"};
};

enum class ProjectVersionStatus { NoVersion = 0, Older = 1, Current = 2, Newer = 3 };

/// Parses the folder's "project.xml", else its "project_db"; throws std::runtime_error when
/// the folder is missing, holds neither file, or neither parses.
Properties readRootProperties(const QString &folder);
ProjectVersionStatus projectVersion(const Properties &root);
/// Splits a version-23 root; throws std::runtime_error for another version or no "project".
ProjectDB readProjectDB(const Properties &root);
/// The same, moving the blocks out of `root` instead of copying them.
ProjectDB readProjectDB(Properties &&root);
/// A local project opened from its file, with the file's user-interface block (empty when the
/// file has none).
struct OpenedLocalProject
{
    std::unique_ptr<Project> project;
    Properties uiSettings{"uiSettings"};
};

/// Splits a version-23 root and builds the project in `folder` from it. The root is consumed:
/// nothing is copied, and each record's entries are released as soon as the record is built.
/// Throws as readProjectDB and Project::loadLocalProject do.
OpenedLocalProject openLocalProject(const QString &folder, Properties &&root, bool readOnly);
/// The root block of a project file holding `content`.
Properties projectFileRoot(ProjectDB content);
/// Writes "<folder>/project.xml" atomically, creating the folder; false leaves the old file.
bool writeProjectDB(const QString &folder, ProjectDB content);
/// The folder holds "project.xml" or "project_db"; nothing is opened.
bool hasValidProject(const QString &folder);

}  // namespace Quarvex::ProjectHelpers
