/*
 * Carries out file changes and records how to undo each one, so that an upgrade that fails midway
 * can be taken back. Each operation adds its entry only after the change has succeeded; a failed
 * one leaves nothing for rollback() to undo. Replaced files are kept in memory as their full old
 * bytes, which means a snapshot has to be taken before the write.
 */
#include "project_format/MigrationJournal.h"

#include "common/QFormat.h"
#include "io/AtomicWrite.h"
#include "project/ProjectFolder.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace Quarvex {

std::optional<QByteArray> MigrationJournal::snapshot(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    QFile file(path);
    // Something that exists but cannot be read must not look like a missing file: the write would
    // be noted as a creation, and rollback() would delete the file instead of restoring it.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Could not read " + path).toStdString());
    return file.readAll();
}

void MigrationJournal::rememberWrite(const QString &path, const std::optional<QByteArray> &before)
{
    if (before)
        m_entries.push_back({Kind::ReplacedFile, path, {}, *before});
    else
        m_entries.push_back({Kind::CreatedFile, path, {}, {}});
}

bool MigrationJournal::createDirectory(const QString &path)
{
    // A directory that was already there is not recorded, so rollback() leaves it alone.
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkdir(path))
        return false;
    m_entries.push_back({Kind::CreatedDirectory, path, {}, {}});
    return true;
}

bool MigrationJournal::renameFile(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to) || !QFile::rename(from, to))
        return false;
    // The entry holds the new name as its path and the old one as its source, the direction
    // rollback() needs.
    m_entries.push_back({Kind::Renamed, to, from, {}});
    return true;
}

bool MigrationJournal::copyFile(const QString &from, const QString &to)
{
    if (QFileInfo::exists(to) || !IO::atomicCopy(from, to))
        return false;
    m_entries.push_back({Kind::CreatedFile, to, {}, {}});
    return true;
}

bool MigrationJournal::moveInsideOrCopy(const QString &folder, const QString &from,
                                        const QString &to)
{
    // Only a file that stays within the folder is moved; if either end lies outside, the original
    // is left in place and a copy is made.
    if (ProjectFolder::liesStrictlyInside(folder, from)
        && ProjectFolder::liesStrictlyInside(folder, to))
        return renameFile(from, to);
    return copyFile(from, to);
}

bool MigrationJournal::overwriteFile(const QString &from, const QString &to)
{
    const std::optional<QByteArray> before = snapshot(to);
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    if (!IO::atomicWrite(to, source.readAll()))
        return false;
    rememberWrite(to, before);
    return true;
}

bool MigrationJournal::saveProperties(const QString &path, const Properties &tree)
{
    const std::optional<QByteArray> before = snapshot(path);
    if (!IO::atomicWrite(path, tree))
        return false;
    rememberWrite(path, before);
    return true;
}

void MigrationJournal::rollback()
{
    // Newest first, since later changes build on earlier ones: rmdir() removes only empty
    // directories, so files created in a directory have to go before it does.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        bool undone = false;
        switch (it->kind) {
        case Kind::CreatedDirectory:
            undone = QDir().rmdir(it->path);
            break;
        case Kind::Renamed:
            undone = !QFileInfo::exists(it->source) && QFile::rename(it->path, it->source);
            break;
        case Kind::CreatedFile:
            undone = QFile::remove(it->path);
            break;
        case Kind::ReplacedFile:
            undone = IO::atomicWrite(it->path, it->oldBytes);
            break;
        }
        // One failed step is logged and the remaining ones are still tried.
        if (!undone)
            QVX_LOG_ERROR("", "Could not undo the upgrade's change of {}", it->path);
    }
    m_entries.clear();
}

}  // namespace Quarvex
