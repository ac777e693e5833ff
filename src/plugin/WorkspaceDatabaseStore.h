#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex {

/// One saved state of the host in a workspace database.
struct WorkspaceItem
{
    QString id;  ///< 16 letters and digits; names the entry's files
    QString name;
    QString comment;
    std::vector<TagValue> tags;  ///< one per tag type, in tag order
    uint64_t dateAdded = 0;      ///< milliseconds since 1970 (UTC)
};

/// A folder of saved host states: "db.xml" (tag types and entries), "workspaces/<id>.qws",
/// "thumbnails/<id>.png" and, while a window may write, an empty "lock". The lock is taken by
/// exclusive creation, so of two openers exactly one writes; one that failed to take it never
/// removes it. The index is written atomically (a failed write keeps the old one) when a new
/// database is made and when the store closes. GUI thread.
class WorkspaceDatabaseStore
{
public:
    /// Opens the database in `path`, or makes a new one in an empty or missing folder. Throws
    /// std::runtime_error: "Empty project path", "This directory is not empty", "Error creating
    /// directories", "Could not create lock file", "Saving db.xml".
    explicit WorkspaceDatabaseStore(const QString &path);
    /// Writes the index and removes the lock when this store holds it. A failed write is
    /// logged; closeIndex() lets a window tell the user first.
    virtual ~WorkspaceDatabaseStore();
    WorkspaceDatabaseStore(const WorkspaceDatabaseStore &) = delete;
    WorkspaceDatabaseStore &operator=(const WorkspaceDatabaseStore &) = delete;

    /// Replaces tag types and entries by the index's; false (nothing changed) when it is
    /// missing, unreadable or incomplete.
    bool loadDB();
    /// Writes the index; true without writing when read-only.
    bool saveDB();
    /// Writes the index and releases the lock now (the destructor then does nothing); false
    /// when the index could not be written.
    bool closeIndex();

    const QString &folderPath() const { return m_folder; }
    bool isReadOnly() const { return m_readOnly; }
    QString thumbPath(const QString &id) const;
    QString workspacePath(const QString &id) const;

    std::vector<TagType> &tagTypes() { return m_tagTypes; }
    std::vector<std::unique_ptr<WorkspaceItem>> &entries() { return m_entries; }

private:
    QString m_folder;
    bool m_readOnly = true;
    bool m_closed = false;
    std::vector<TagType> m_tagTypes;
    std::vector<std::unique_ptr<WorkspaceItem>> m_entries;
};

}  // namespace Quarvex
