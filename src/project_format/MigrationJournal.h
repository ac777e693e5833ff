#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Quarvex {

class Properties;

/// Performs the file changes of a project upgrade and remembers each one so that a failed upgrade
/// can put the folder back as it was. Only changes that succeeded are remembered.
class MigrationJournal
{
public:
    MigrationJournal() = default;
    MigrationJournal(const MigrationJournal &) = delete;
    MigrationJournal &operator=(const MigrationJournal &) = delete;

    /// Creates one folder whose parent exists; true when the folder exists afterwards.
    bool createDirectory(const QString &path);
    /// Fails when the source is missing or the target exists.
    bool renameFile(const QString &from, const QString &to);
    /// Fails when the source is missing or the target exists.
    bool copyFile(const QString &from, const QString &to);
    /// Renames when both ends lie strictly inside folder with links resolved, and copies
    /// otherwise: a file outside the project (or reached through a link that leads out of it)
    /// belongs to the user and never leaves its place.
    bool moveInsideOrCopy(const QString &folder, const QString &from, const QString &to);
    /// Copies a file over an existing one; the replaced bytes are kept for the undo.
    bool overwriteFile(const QString &from, const QString &to);
    /// Writes the tree as XML through a save-and-commit; replaced bytes are kept for the undo.
    bool saveProperties(const QString &path, const Properties &tree);

    /// Undoes every remembered change, newest first, and forgets them. An undo that fails is
    /// logged at error level and the others still run.
    void rollback();
    /// Forgets the remembered changes; they stay.
    void commit() { m_entries.clear(); }

    bool empty() const { return m_entries.empty(); }

private:
    enum class Kind {
        CreatedDirectory,
        Renamed,
        CreatedFile,
        ReplacedFile,
    };
    struct Entry
    {
        Kind kind;
        QString path;
        QString source;       ///< Renamed: where the file was before
        QByteArray oldBytes;  ///< ReplacedFile: content before the change
    };

    /// The bytes of an existing file, or nullopt when there is none; throws when it exists but
    /// cannot be read, as its change could then not be undone.
    static std::optional<QByteArray> snapshot(const QString &path);
    void rememberWrite(const QString &path, const std::optional<QByteArray> &before);

    std::vector<Entry> m_entries;
};

}  // namespace Quarvex
