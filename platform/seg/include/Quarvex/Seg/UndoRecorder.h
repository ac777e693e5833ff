#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Seg {

namespace internal {
struct UndoLevelData;
struct UndoFrameState;
struct UndoAccount;
struct PendingCapture;
class UndoSerializer;
}  // namespace internal

/// One state of a label map in an undo history.
struct UndoLevel
{
    std::string name;
    int64_t timestamp = 0;  ///< milliseconds since the Unix epoch, as the recording tool gave it
    /// The frames the level holds; empty when it holds the whole map (the first level always does).
    std::vector<uint64_t> frames;
    /// What the level stores: the bricks of its frames that differ from the state before it
    /// (every brick for the first level), plus the recorded components.
    std::shared_ptr<const internal::UndoLevelData> data;
};

/// The history of one label map, as levels oldest first.
///
/// A level stores only what changed: each frame is cut into bricks (32³ voxels, 128² for 2D
/// frames), every brick is kept zstd-compressed with a 128-bit content hash, and a level keeps
/// the bricks of its frames whose content differs from the state before it. Unchanged bricks are
/// shared, so a brush stroke on a large 3D map costs a few compressed bricks. To find what
/// changed, the recorder uses the boxes that writers name (SharedImage::mem(lower, upper)) and
/// otherwise hashes the whole frame on all cores; frames not written since the last record or
/// restore are not read at all.
///
/// Restoring level i gives, for every frame, exactly the state recorded by the newest level <= i
/// that holds that frame, also when the map was changed meanwhile without recording.
///
/// Frames known to be zero (SharedImage::isKnownZero()) are captured without reading them. The
/// first level's capture of the other frames, when they are large, runs on a worker from
/// copy-on-write shares of the frames (SharedImage::share()), so that opening a dataset does not
/// wait for it; the label map may be edited meanwhile (its first write then copies the frame).
/// Every member that needs that level's bricks (all but the level count, names and time stamps)
/// waits for the worker first; so does the destructor.
///
/// All members are for the thread that owns the label map; only the first level's capture and
/// deleting stored files run in the background.
class UndoRecorder
{
public:
    /// `budgetBytes` bounds the memory of the history (see recordUndoLevel); `componentIds` are
    /// the data components recorded with every level.
    UndoRecorder(SharedImageSet &labelMap, uint64_t budgetBytes,
                 std::vector<std::string> componentIds = {});
    ~UndoRecorder();
    UndoRecorder(const UndoRecorder &) = delete;
    UndoRecorder &operator=(const UndoRecorder &) = delete;

    /// From now on every recorded level is also stored in `folder` (created when missing), one
    /// file per level, written when the level is recorded. False when the folder cannot be made.
    bool setupSerializer(const std::string &folder);
    /// The same with an existing serializer, for example the one that restored the levels.
    void setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer);
    internal::UndoSerializer *serializer() const;

    /// Appends a level holding the current state of the whole label map.
    bool recordUndoLevel(const std::string &name, int64_t timestamp);
    /// Appends a level holding the listed frames (all frames when the list is empty or when it is
    /// the first level). Indices outside the map are ignored. While the history then needs more
    /// than the budget and at least three levels exist, the second level is merged into the
    /// first, which takes its frames, name and time stamp: the oldest reachable state moves
    /// forward one whole level at a time. False when the map has no frame.
    bool recordUndoLevel(const std::string &name, int64_t timestamp,
                         const std::vector<uint64_t> &frames);

    /// Removes every level after `index` (their stored files are deleted in the background).
    void deleteLevelsAfter(size_t index);
    /// Writes the state of level `index` back into the label map (and its recorded components)
    /// and returns the lowest frame the level lists, or the map's focus frame when the level
    /// holds the whole map; -1 when the index is out of range.
    int restoreUndoLevel(size_t index);

    /// The levels, oldest first (waits for a first capture still running).
    const std::vector<UndoLevel> &levels() const;
    /// The number of levels, a level's name and time stamp; these never wait.
    size_t levelCount() const { return m_levels.size(); }
    const std::string &levelName(size_t index) const { return m_levels.at(index).name; }
    int64_t levelTimestamp(size_t index) const { return m_levels.at(index).timestamp; }
    /// Replaces the history, for example by the levels a serializer restored; the label map is
    /// not changed until restoreUndoLevel(). False (and nothing changed) for an empty list or one
    /// whose first level does not hold the whole map.
    bool setLevels(std::vector<UndoLevel> levels);

    /// Bytes held by the history: compressed bricks (each counted once) and level records.
    uint64_t currentSize() const;
    uint64_t budget() const { return m_budget; }

    /// Deletes, in the background, the stored files of the levels with these time stamps
    /// (decimal text). With `removeEmptyFolder` the folder goes too once nothing is left in it.
    void deleteUndoFilesAsync(const std::vector<std::string> &timestamps, bool removeEmptyFolder);

private:
    bool record(const std::string &name, int64_t timestamp, std::vector<uint64_t> frames);
    void enforceBudget();
    /// Takes over the bricks of a first capture that ran on a worker, after it finished.
    bool finishPendingCapture();

    SharedImageSet &m_labelMap;
    uint64_t m_budget;
    std::vector<std::string> m_componentIds;
    std::vector<UndoLevel> m_levels;
    std::unique_ptr<internal::UndoSerializer> m_serializer;
    /// Per frame: the bricks of the state at the last level (the base of the next record).
    std::vector<std::shared_ptr<internal::UndoFrameState>> m_lastState;
    /// Per frame: what the recorder knows the label map holds (bricks and the frame version).
    std::vector<std::shared_ptr<internal::UndoFrameState>> m_mapState;
    std::shared_ptr<internal::UndoAccount> m_account;
    /// The first level's capture while it runs on a worker.
    std::unique_ptr<internal::PendingCapture> m_pending;
};

}  // namespace Seg
}  // namespace Quarvex
