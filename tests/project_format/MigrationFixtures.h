#pragma once

#include "project_format/ProjectMigration.h"

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <map>
#include <string>

namespace Quarvex::MigrationFixtures {

/// Writes a file with the given content, creating its folders.
void writeFile(const QString &path, const std::string &content);
/// The content of a file; "<missing>" when there is none.
std::string readFile(const QString &path);

/// Every entry below a folder by relative path: file content, or "<dir>" for folders.
std::map<std::string, std::string> snapshot(const QString &folder);

/// Image services for the steps without real loaders: an existing file "loads", its content is
/// its series UID, its size its byte size, and it is stored top-down. Files ending in ".nii" have
/// the loader "Test.NiftiLoader".
ProjectHelpers::MigrationHooks fakeImageHooks();

/// A new sub-record of `parent` named `name`.
Properties &add(Properties &parent, const std::string &name);

/// A sub-record path such as "project/descriptors/0"; fails the test when one is missing.
const Properties &at(const Properties &root, const std::string &path);
Properties &at(Properties &root, const std::string &path);

}  // namespace Quarvex::MigrationFixtures
