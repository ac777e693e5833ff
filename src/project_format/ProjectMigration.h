#pragma once

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;

namespace ProjectHelpers {

/// What the upgrade steps learn from loading one dataset image.
struct MigrationImageInfo
{
    /// Missing when the image set's properties carry no "topDown".
    std::optional<bool> topDown;
    /// Bytes of all images of the set.
    uint64_t byteSize = 0;
    /// From the set's image-information component; empty when it has none.
    std::string seriesInstanceUID;
};

/// Services of the image layer that some upgrade steps need; an empty function acts as if no
/// image could be read and no loader is known.
struct MigrationHooks
{
    /// Loads the image set at a path (with a sub-file identifier such as "INDEX=0"); nullopt when
    /// nothing could be loaded. Called on the upgrading thread.
    std::function<std::optional<MigrationImageInfo>(const QString &path, const QString &subFileId)>
        readImage;
    /// Identifiers of the loaders that can read a file, best first.
    std::function<std::vector<std::string>(const QString &path)> findLoaders;
};

/// The application's image layer as upgrade services: images are read with the image loader the
/// application uses for datasets, and loaders are proposed by the platform's file loader.
MigrationHooks imageServices();

/// Upgrades the root of a project file of version 0 to 22 to the current version 23 and returns
/// it; a current root comes back as a copy. Before the first step the given root is saved as
/// "<folder>/project_ver_<input version>_backup.xml". The steps move, copy and rewrite files of
/// the project folder; when one throws, every file change made so far (the backup included) is
/// undone and the std::runtime_error is passed on. The given root is never changed. The
/// three-argument form reads images and looks up loaders through imageServices().
Properties updateToLatestVersion(const QString &folder, const Properties &root, Progress *progress);
Properties updateToLatestVersion(const QString &folder, const Properties &root, Progress *progress,
                                 const MigrationHooks &hooks);

}  // namespace ProjectHelpers
}  // namespace Quarvex
