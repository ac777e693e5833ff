#pragma once

#include <Quarvex/Seg/UndoRecorder.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Seg::internal {

/// The stored levels of one undo history: one file per level in one folder, named
/// "<timestamp>.<sequence>.undo". A file holds the level's name, time stamp, frames and
/// components and the bricks the level stores (all of them for a first level, the changed ones
/// otherwise), with the sequence number of the level before it and a checksum. A file is written
/// under a temporary name and renamed when complete, so a killed process leaves either the whole
/// level or none; files are not synced, so after a power loss the newest levels may be missing.
///
/// The serializer only ever touches files of its own folder.
class UndoSerializer
{
public:
    explicit UndoSerializer(std::string folder);

    const std::string &folder() const { return m_folder; }
    /// Whether the folder holds at least one level file.
    bool hasStoredLevels() const;

    /// The stored history, oldest first: the chain of the newest level that leads back, level by
    /// level, to a level holding the whole map. Empty when the folder holds no such chain (no
    /// files, or none readable), which restores nothing. With `deleteUnusable`, unreadable files
    /// and files outside the chain (levels dropped before the process ended) are deleted.
    std::vector<UndoLevel> restoreUndoStack(bool deleteUnusable);

    /// Creates the folder when missing; false when that fails.
    bool prepareFolder();
    /// A sequence number above every one stored in the folder or handed out before.
    uint64_t nextSequence();
    /// Writes the level's file; false (and a logged warning) when it cannot be written.
    bool writeLevel(const UndoLevel &level);
    /// File name of a level.
    static std::string fileName(const UndoLevel &level);
    /// Deletes, in the background, the files of the levels with these time stamps.
    void deleteLevelFilesAsync(const std::vector<std::string> &timestamps, bool removeEmptyFolder);
    /// Deletes, in the background, these files of the folder.
    void deleteFilesAsync(std::vector<std::string> fileNames);

    /// Waits until every background removal started so far in the process has finished.
    static void waitForBackgroundDeletes();

private:
    std::string m_folder;
    std::optional<uint64_t> m_nextSequence;
};

}  // namespace Quarvex::Seg::internal
