/*
 * Creates, moves and clears the folders of a project on disk. Removing a given file or folder
 * first resolves links in the path leading to it and goes ahead only if the result lies strictly
 * below the allowed folder. A move takes a fixed set of entries across one by one and puts them
 * back if one fails. Its renames go through one replaceable function shared by the whole process,
 * so setRenameFunction affects every later move.
 */
#include "project/ProjectFolder.h"

#include "io/AtomicWrite.h"
#include "project/Project.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace Quarvex {

namespace {

// Holds an empty function until setRenameFunction stores one; renameEntry then falls back to
// systemRename.
ProjectFolder::RenameFunction &renameFunction()
{
    static ProjectFolder::RenameFunction function;
    return function;
}

// Returns 0 on success and the errno value otherwise. A replacement function must keep to this,
// because moveEntry picks its next step by the code.
int systemRename(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return 0;
    return errno;
}

int renameEntry(const QString &from, const QString &to)
{
    const auto &function = renameFunction();
    return function ? function(from, to) : systemRename(from, to);
}

// Works on the text alone and does not follow links: /p/data/../x becomes /p/x. Relative paths
// start from the current directory.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

/// The cleaned absolute path with links in its folder part resolved, empty when that folder does
/// not exist. The last part stays as it is: removing or renaming a link acts on the link itself.
QString resolvedFolderPart(const QString &path)
{
    // If /p/labels is a link to /q, then /p/labels/a.png gives /q/a.png, while /p/labels itself
    // stays /p/labels.
    const QFileInfo info(cleanAbsolute(path));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    // The root folder already ends in a slash; joining it like the others would give //name.
    return folder == QLatin1String("/") ? "/" + info.fileName() : folder + "/" + info.fileName();
}

bool isStrictlyInside(const QString &parent, const QString &path)
{
    return ProjectFolder::liesStrictlyInside(parent, path);
}

// Stops at the first failure and leaves what it has copied so far; moveEntry clears that away.
bool copyRecursively(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    // Asked before isDir, which follows links: a link to a folder would otherwise be walked like a
    // real one.
    if (source.isSymLink())
        return QFile::copy(from, to);
    if (!source.isDir())
        return IO::atomicCopy(from, to);
    if (!QDir().mkpath(to))
        return false;
    const QDir dir(from);
    // Hidden and System bring in dot files and broken links. Without NoDotAndDotDot the recursion
    // would re-enter the same folder and its parent.
    const auto entries
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (!copyRecursively(from + "/" + entry, to + "/" + entry))
            return false;
    return true;
}

void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a link, so the contents of the folder it points to survive.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

/// Renames, or copies and deletes when the two paths lie on different file systems.
bool moveEntry(const QString &from, const QString &to, const QString &fromFolder)
{
    const int error = renameEntry(from, to);
    if (error == 0)
        return true;
    // EXDEV means the paths are on different file systems, the one case where copying helps. After
    // any other error the source is left where it is.
    if (error != EXDEV) {
        QVX_LOG_WARN("", "Could not rename {} to {} (errno {})", from.toStdString(),
                     to.toStdString(), error);
        return false;
    }
    if (!copyRecursively(from, to)) {
        QVX_LOG_WARN("", "Could not copy {} to {}", from.toStdString(), to.toStdString());
        // Drops the partial copy; the source is still whole at this point.
        removeEntry(to);
        return false;
    }
    if (isStrictlyInside(fromFolder, from))
        removeEntry(from);
    return true;
}

// Hidden files are not listed, so a folder holding nothing but dot files counts as empty.
bool isEmptyFolder(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

}  // namespace

int ProjectFolder::removeLeftoverTemporaries(const QString &folder)
{
    const int removed = Filesystem::removeUnheldTemporaries(
        Filesystem::Directory(QFile::encodeName(folder).toStdString()));
    if (removed > 0)
        QVX_LOG_INFO("", "Removed {} temporary file(s) that interrupted saves left in '{}'",
                     removed, folder.toStdString());
    return removed;
}

bool ProjectFolder::ensureDirectoriesExist(const Project &project)
{
    // Having nothing to create counts as success, and a read-only project is not written to.
    if (project.type() != Project::Type::Local || project.isReadOnly())
        return true;
    const QString root = project.settings().path;
    // Parent folders come before their layers. One pixelwise layer L adds labels,
    // thumbnails/labels, labels/L and thumbnails/labels/L.
    std::vector<QString> folders{"data", "thumbnails", "thumbnails/data"};
    if (!project.pixelwiseLayers().empty()) {
        folders.emplace_back("labels");
        folders.emplace_back("thumbnails/labels");
        for (const auto &layer : project.pixelwiseLayers()) {
            folders.push_back("labels/" + layer->id());
            folders.push_back("thumbnails/labels/" + layer->id());
        }
    }
    if (!project.geometricAnnotationLayers().empty()) {
        folders.emplace_back("geometricAnnotations");
        for (const auto &layer : project.geometricAnnotationLayers())
            folders.push_back("geometricAnnotations/" + layer->id());
    }
    // mkpath also succeeds for a folder that exists, so repeated calls do no harm. The first
    // failure ends the loop and keeps the folders already made.
    for (const QString &folder : folders)
        if (!QDir().mkpath(root + "/" + folder))
            return false;
    return true;
}

// NotStarted means no entry was touched; Failed means a move broke off and the earlier entries
// were sent back as far as possible.
ProjectFolder::MoveResult ProjectFolder::move(const QString &oldFolder, const QString &newFolder)
{
    QVX_LOG_INFO("", "Moving project directory");
    if (!QDir().mkpath(newFolder)) {
        QVX_LOG_INFO("", "Could not create target directory");
        return MoveResult::NotStarted;
    }
    if (!isEmptyFolder(newFolder)) {
        QVX_LOG_INFO("", "Target directory is not empty");
        return MoveResult::NotStarted;
    }

    // Anything not named here stays in the old folder. That includes project.xml, which is deleted
    // there at the end and not carried over.
    static const char *const entries[]
        = {"lock", "labels", "data", "experiments", "thumbnails", "geometricAnnotations"};
    std::vector<std::pair<QString, QString>> moved;
    for (const char *entry : entries) {
        const QString from = oldFolder + "/" + entry;
        const QString to = newFolder + "/" + entry;
        // exists() follows links and is false for a broken one, hence the second test, which lets
        // such a link move too.
        if (!QFileInfo(from).exists() && !QFileInfo(from).isSymLink())
            continue;
        if (moveEntry(from, to, oldFolder)) {
            moved.emplace_back(from, to);
            continue;
        }
        // Undoes in reverse: if data fails after lock and labels, labels goes back first, then
        // lock. An entry that cannot return is logged and the rest still go back.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            if (!moveEntry(it->second, it->first, newFolder))
                QVX_LOG_ERROR("", "Could not move {} back to {}", it->second.toStdString(),
                              it->first.toStdString());
        QVX_LOG_ERROR("", "Could not move project directory");
        return MoveResult::Failed;
    }

    // Only now that every entry is across may the old folder stop being a project.
    QFile::remove(oldFolder + "/project.xml");
    // rmdir takes only a folder that is really empty, so hidden files keep the old one in place.
    if (isEmptyFolder(oldFolder))
        QDir().rmdir(oldFolder);
    return MoveResult::Moved;
}

bool ProjectFolder::liesStrictlyInside(const QString &parent, const QString &path)
{
    // Both sides resolved: a folder of the project that is a link to somewhere else does not
    // make what lies there part of the project.
    const QString root = QFileInfo(cleanAbsolute(parent)).canonicalFilePath();
    const QString resolved = resolvedFolderPart(path);
    if (root.isEmpty() || resolved.isEmpty())
        return false;
    // The closing slash stops /p/proj from matching /p/proj2/x. The size test excludes the folder
    // itself when it is the root folder, where path and prefix are equal.
    const QString prefix = root.endsWith('/') ? root : root + '/';
    return resolved.startsWith(prefix, Qt::CaseSensitive) && resolved.size() > prefix.size();
}

void ProjectFolder::removeFileInside(const QString &folder, const QString &file)
{
    if (file.isEmpty())
        return;
    const QString path = cleanAbsolute(file);
    // A path outside is left alone, with a warning only if something exists there.
    if (isStrictlyInside(folder, file)) {
        QFile::remove(path);
    } else if (QFileInfo::exists(path)) {
        QVX_LOG_WARN("", "Not removing {}: it does not lie inside {}", file.toStdString(),
                     folder.toStdString());
    }
}

bool ProjectFolder::removeRecursivelyInside(const QString &parent, const QString &target)
{
    return removeRecursivelyInside(parent, parent, target);
}

// Checks two levels: the parent must resolve to the root or below it, and the target must lie
// strictly inside the parent. With root /p and /p/experiments linked to /q, the parent resolves to
// /q and the removal is refused.
bool ProjectFolder::removeRecursivelyInside(const QString &root, const QString &parent,
                                            const QString &target)
{
    const QString path = cleanAbsolute(target);
    const QFileInfo info(path);
    // A broken link does not exist by the first test but can still be removed.
    if (!info.exists() && !info.isSymLink())
        return false;
    // The parent itself is followed to its end: a linked "experiments" folder leads elsewhere.
    const QString canonicalRoot = QFileInfo(cleanAbsolute(root)).canonicalFilePath();
    const QString canonicalParent = QFileInfo(cleanAbsolute(parent)).canonicalFilePath();
    const bool parentInRoot
        = !canonicalRoot.isEmpty() && !canonicalParent.isEmpty()
          && (canonicalParent == canonicalRoot
              || canonicalParent.startsWith(canonicalRoot.endsWith('/') ? canonicalRoot
                                                                        : canonicalRoot + '/'));
    if (!parentInRoot || !liesStrictlyInside(parent, target)) {
        QVX_LOG_ERROR("", "Refusing to remove {}: it does not lie inside {}", target.toStdString(),
                      parent.toStdString());
        return false;
    }
    removeEntry(path);
    return true;
}

// Passing an empty function brings back the system rename.
void ProjectFolder::setRenameFunction(RenameFunction rename)
{
    renameFunction() = std::move(rename);
}

}  // namespace Quarvex
