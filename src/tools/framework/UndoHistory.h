#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Quarvex {

class DataSet;
class Project;

namespace Seg {
class UndoRecorder;
}

/// The undo histories of the open dataset, one per label-map layer, without widgets: what the
/// "Undo/Redo" tool does with its recorders. Every level is also stored in the dataset's undo
/// folder (when the project has a path and the user-data folder is writable), so that after the
/// process ended without unloading the dataset the whole history can be restored the next time
/// the dataset is opened. GUI thread only.
///
/// Stored histories are looked at per dataset: the first time a dataset is opened after this
/// object was made, its own folder is checked and, when it holds levels newer than what was last
/// saved, the prompt decides whether they are restored; otherwise only that dataset's folder is
/// removed (never anything outside the project's "undos" folder). The stored histories of other
/// datasets are never touched. A layer's saved level is kept beside its levels
/// ("undos_layer_<i>.saved", the level's time stamp) at load and after each save of its file:
/// the level that was current when the save took the label map, not one recorded while the file
/// was written. The levels of one history get distinct time stamps, rising with each level, so
/// that a stored level is never taken for the saved one because both fell in one millisecond.
class UndoHistory : public SignalReceiver, public Configurable
{
public:
    struct LayerUndo
    {
        std::unique_ptr<Seg::UndoRecorder> recorder;
        /// Index of the level the label map shows now.
        uint64_t currentLevel = 0;
        QString layerId;
    };

    /// Asked when the dataset's folder holds stored levels; true restores them.
    using RestorePrompt = std::function<bool()>;

    UndoHistory();
    ~UndoHistory() override;
    UndoHistory(const UndoHistory &) = delete;
    UndoHistory &operator=(const UndoHistory &) = delete;

    /// Data components recorded with the voxels by recorders created afterwards.
    void setDataComponentsID(std::vector<std::string> ids) { m_componentIds = std::move(ids); }
    const std::vector<std::string> &dataComponentsID() const { return m_componentIds; }

    /// Stored as "enabled": while off nothing is recorded; undo and redo still work on the
    /// recorded levels.
    Parameter<bool> enabled{"enabled", true, this};

    /// The open dataset changed (null: unloaded). The stored levels of the dataset open until
    /// now are deleted in the background; then, for a dataset, one history per label-map layer
    /// starts with a "Load" level, or, after the prompt agreed, comes back from its folder.
    /// Returns true when a stored history was restored.
    bool setDataSet(Project *project, DataSet *dataSet, const RestorePrompt &prompt);

    /// Records a level on the active label-map layer covering these frames (all frames when the
    /// list is empty); drops the levels after the current one. False when nothing was recorded.
    bool recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames);
    bool recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                         std::size_t layerIndex);

    /// One level back or forward on the active layer; false at the ends of its history.
    bool previous();
    bool next();
    /// Puts the active layer's label map into the state of level `level`; false when the index
    /// is out of range or already current.
    bool jumpTo(uint64_t level);
    /// Writes the active layer's current level back into its label map, shows the level's frame
    /// and refreshes the layer's flags. False when there is nothing to restore.
    bool restoreCurrentLevel();

    const std::vector<LayerUndo> &layers() const { return m_layers; }
    /// The active layer's history, or null.
    const LayerUndo *activeLayer() const;

    /// How long ago a level was recorded, for an age in milliseconds: "59s ago" below 61 s,
    /// "2h ago" from 3601 s on, minutes in between (whole units, rounded down).
    static QString ageText(int64_t ageMs);
    /// The dataset's undo folder, "" when the project has no path or the user-data folder is not
    /// writable: user data / "Quarvex" / application name / project key / "undos" / dataset id.
    static std::string dataSetFolder(const QString &projectPath, const QString &dataSetId);
    /// The folder of layer `index` inside a dataset's undo folder.
    static std::string layerFolder(const std::string &dataSetFolder, std::size_t index);
    /// The project key: Utils::locationKey of the path's UTF-8 bytes.
    static std::string projectKey(const QString &projectPath);
    /// Whether a dataset's undo folder holds a layer whose newest stored level is not the one
    /// last saved (a history from before saved levels were kept counts as unsaved).
    static bool holdsUnsavedLevels(const std::string &dataSetFolder);
    /// Replaces the clock that levels take their time stamps from (milliseconds since the
    /// epoch); empty brings back the system's. For tests that need levels within one millisecond.
    static void setClockForTesting(std::function<int64_t()> clock);

private:
    LayerUndo *activeEntry();
    /// A time stamp for a new level: now, or one past the newest stamp handed out.
    int64_t nextStamp();
    /// Keeps the level with time stamp `stamp` as the one the file of layer `index` holds.
    void markSaved(std::size_t index, int64_t stamp) const;
    void labelMapSaved(const QString &layerId);
    void startFresh(const std::string &folder);
    void restoreFromDisk(const std::string &folder);
    std::unique_ptr<Seg::UndoRecorder> makeRecorder(std::size_t layerIndex) const;

    Project *m_project = nullptr;
    DataSet *m_dataSet = nullptr;
    std::vector<LayerUndo> m_layers;
    std::vector<std::string> m_componentIds;
    /// The open dataset's undo folder, "" when it has none.
    std::string m_folder;
    /// Dataset folders already checked for a stored history.
    std::set<std::string> m_checkedFolders;
    /// The newest time stamp handed to a level.
    int64_t m_lastStamp = 0;
    /// Per layer: the time stamp of the level current when the running save took the label map.
    std::vector<std::optional<int64_t>> m_savingStamps;
};

}  // namespace Quarvex
