#pragma once

#include <QString>

#include <functional>

namespace Quarvex {

class Project;

/// The layout of a local project folder on disk: creating its sub-folders, moving it, and
/// removing files and folders only where they lie inside it.
class ProjectFolder
{
public:
    /// Renames from to to; returns 0 or the errno value of the failure.
    using RenameFunction = std::function<int(const QString &from, const QString &to)>;

    enum class MoveResult {
        NotStarted,  ///< the target could not be created or was not empty; nothing changed
        Moved,       ///< every entry is in the new folder; the old project file is gone
        Failed,      ///< an entry could not be moved; everything was moved back
    };

    /// Creates the data, thumbnail and per-layer folders of a writable local project; true for
    /// every other project. Stops at the first folder that cannot be created.
    static bool ensureDirectoriesExist(const Project &project);

    /// Removes what saves killed inside the folder left (temporary files and staging folders
    /// that no live process holds), so that a reopened project starts clean; returns how many
    /// went. Links are not followed, so nothing outside the folder is touched.
    static int removeLeftoverTemporaries(const QString &folder);

    /// Moves the project's entries from oldFolder into newFolder, which must be empty. Renames
    /// that fail across file systems fall back to copy and delete; any other failure moves the
    /// entries already moved back, so that the project stays whole in one of the two folders.
    static MoveResult move(const QString &oldFolder, const QString &newFolder);

    /// Whether path lies strictly inside parent once links are resolved: parent fully, path in
    /// its folder part (a link as the last part is the link itself). False when either folder
    /// does not exist. A folder of the project that is a link to another place does not make
    /// that place part of the project.
    static bool liesStrictlyInside(const QString &parent, const QString &path);

    /// Removes the file when it lies strictly inside folder (liesStrictlyInside); failures are
    /// ignored.
    static void removeFileInside(const QString &folder, const QString &file);
    /// Removes target with its content when it lies strictly inside parent (liesStrictlyInside);
    /// otherwise logs an error and leaves it. Links met inside are removed, never followed.
    /// False when nothing was removed.
    static bool removeRecursivelyInside(const QString &parent, const QString &target);
    /// The same, and parent must be root or lie strictly inside it, so that a linked sub-folder
    /// of the project (for example "experiments") cannot lead the removal elsewhere.
    static bool removeRecursivelyInside(const QString &root, const QString &parent,
                                        const QString &target);

    /// Replaces the rename used by move (an empty function restores the system's).
    static void setRenameFunction(RenameFunction rename);
};

}  // namespace Quarvex
