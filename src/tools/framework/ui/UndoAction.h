#pragma once

#include "network/LabelMapVersions.h"
#include "tools/framework/AnnotationAction.h"
#include "tools/framework/UndoHistory.h"

#include <Quarvex/Core/Signal.h>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QObject;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace Quarvex {

/// The "Undo/Redo" tool: one history per label-map layer of the open dataset (kept by
/// UndoHistory), reached by every editing tool through the shared state's recordUndoLevel and by
/// the panel's undo and redo keys. Its page lists the levels of the active layer (a click jumps
/// there) and, for server projects, the label-map versions the server keeps: a click on a
/// version loads it as a new level, editing its comment renames it on the server. GUI thread
/// only; the server requests block it.
class UndoAction : public AnnotationAction, public AnnotationUndoTarget, public SignalReceiver
{
public:
    using LabelMapVersionInfo = Network::LabelMapVersionInfo;

    UndoAction();
    ~UndoAction() override;

    // AnnotationUndoTarget
    void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames) override;
    void previous() override;
    void next() override;
    void setDataComponentsID(std::vector<std::string> ids) override;

    /// Records on the layer with that index.
    void recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                         std::size_t layerIndex);
    /// Puts the active layer's label map into the state of its current level and redraws.
    void restoreCurrentLevel();

    // AnnotationAction
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return QStringLiteral("Undo/Redo"); }
    QString description() const override { return QStringLiteral("Access the history of actions"); }
    QString docPath() const override { return QStringLiteral("annotation.html#undo-redo"); }
    bool isReadOnly() const override { return false; }
    QWidget *ui(QWidget *parent) override;
    void activate() override;

    /// Rebuilds the level table (newest level on top) and the memory label.
    void refreshTable();
    /// The server's versions of the active layer of the open dataset, in the server's order;
    /// empty for other projects or on failure.
    std::vector<LabelMapVersionInfo> retrieveAllLabelMapVersions();
    /// Fills the version table, newest version on top.
    void updateHistoryTable(const std::vector<LabelMapVersionInfo> &versions);
    /// Downloads the version into the active layer and, when the layer took it, records a level
    /// "Restore <row id>" over every frame. False when nothing was changed.
    bool restoreLabelMapVersion(int version, int rowId);

    const UndoHistory &history() const { return m_history; }
    QCheckBox *enabledBox() const { return m_enabled; }
    QTableWidget *undoTable() const { return m_undoTable; }
    QLabel *memoryLabel() const { return m_memoryUsed; }
    /// The server versions table; null unless the page was built for a server project.
    QTableWidget *historyTable() const { return m_historyTable; }

private:
    void setupHistoryTable(QWidget *page);
    void levelRowChanged(int row);
    void versionClicked(QTableWidgetItem *item);
    void commentChanged(QTableWidgetItem *item);
    bool tableVisible() const;
    Filesystem::Url activeLayerUrl() const;

    UndoHistory m_history;
    /// Context of the page's connections: they end with the tool, before the page goes.
    std::unique_ptr<QObject> m_context;
    QWidget *m_page = nullptr;
    QCheckBox *m_enabled = nullptr;
    QTableWidget *m_undoTable = nullptr;
    QLabel *m_memoryUsed = nullptr;
    QTableWidget *m_historyTable = nullptr;
    /// The version number of each row of the version table (below 1: the row does nothing).
    std::vector<int> m_rowVersions;
};

}  // namespace Quarvex
