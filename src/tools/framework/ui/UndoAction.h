#pragma once

#include "tools/framework/UndoLogic.h"
#include "tools/framework/ui/ToolAction.h"

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QObject;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace Quarvex {
namespace UI {
class SettingBinding;
}

/// The "Undo/Redo" tool's action: its page lists the levels of the active layer (a click jumps
/// there) with the recording switch bound to the histories' "enabled" setting and, for server
/// projects, the label-map versions the server keeps (a click loads one as a new level, editing
/// its comment renames it). The histories and their recovery live in UndoLogic; the panel links
/// the shared state's undo to that logic. GUI thread only.
class UndoAction : public ToolAction
{
public:
    using LabelMapVersionInfo = Network::LabelMapVersionInfo;

    UndoAction();
    ~UndoAction() override;

    QWidget *ui(QWidget *parent) override;

    void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames)
    {
        m_logic.recordUndoLevel(name, std::move(frames));
    }
    void recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                         std::size_t layerIndex)
    {
        m_logic.recordUndoLevel(name, frames, layerIndex);
    }
    void previous() { m_logic.previous(); }
    void next() { m_logic.next(); }
    void restoreCurrentLevel() { m_logic.restoreCurrentLevel(); }
    void setDataComponentsID(std::vector<std::string> ids)
    {
        m_logic.setDataComponentsID(std::move(ids));
    }

    /// Rebuilds the level table (newest level on top) and the memory label.
    void refreshTable();
    /// Fills the version table, newest version on top.
    void updateHistoryTable(const std::vector<LabelMapVersionInfo> &versions);
    /// Downloads the version on a worker behind a modal progress window with Cancel and puts it
    /// into the active layer; see UndoLogic. False when nothing was changed (also on Cancel).
    bool restoreLabelMapVersion(int version, int rowId);

    UndoLogic &undoLogic() { return m_logic; }
    const UndoHistory &history() const { return m_logic.history(); }

private:
    void setupHistoryTable(QWidget *page);
    void levelRowChanged(int row);
    /// Fill the tables from the active layer's levels and the fetched versions.
    void showLevels();
    void showVersions();
    void versionClicked(QTableWidgetItem *item);
    void commentChanged(QTableWidgetItem *item);
    bool tableVisible() const;

    UndoLogic m_logic;
    QWidget *m_page = nullptr;
    QCheckBox *m_enabled = nullptr;
    QTableWidget *m_undoTable = nullptr;
    QLabel *m_memoryUsed = nullptr;
    QTableWidget *m_historyTable = nullptr;
    /// The version number of each row of the version table (below 1: the row does nothing).
    std::vector<int> m_rowVersions;
    /// The versions last fetched, as the history table shows them.
    std::vector<LabelMapVersionInfo> m_versions;
    /// Announce the levels and the versions to their tables.
    Signal<> m_levelsShown;
    Signal<> m_versionsShown;
    UI::SettingBinding *m_levelsBinding = nullptr;
    UI::SettingBinding *m_versionsBinding = nullptr;
};

}  // namespace Quarvex
