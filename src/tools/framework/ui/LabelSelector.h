#pragma once

#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Signal.h>

#include <QTableWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QStyledItemDelegate;

namespace Quarvex {
namespace UI {
class SettingBinding;
}

/// The list of labels that label-map tools put on their pages: one row per label of every
/// label-map layer, grouped by layer. It shows and edits the panel's label-map settings (active
/// labels, locks, visibility, active layer); their `changed` signal keeps every selector of a
/// panel in step. Number keys (by scan code, whatever the layout) choose labels, Shift with a
/// number toggles a lock, a click on a layer's header band folds it. GUI thread only.
class LabelSelector : public QTableWidget, public SignalReceiver
{
    Q_OBJECT

public:
    enum class SelectorOption : int {
        ShowVisibility = 1,
        ShowLock = 2,
        AllowSelection = 4,
        HideBackground = 8,
        MultiSelection = 16,
        BackgroundNotSelectable = 32
    };

    /// Roles of the name column's items, above Qt::UserRole.
    enum Role : int {
        ValueRole = Qt::UserRole,
        LayerRole = Qt::UserRole + 1,
        ActiveLayerRole = Qt::UserRole + 2,
        LayerNameRole = Qt::UserRole + 3,
        CollapsedRole = Qt::UserRole + 4,
        LayerStartRole = Qt::UserRole + 5
    };

    /// Height of a layer's header band, and of a folded layer's row.
    static constexpr int kHeaderHeight = 30;

    LabelSelector(AnnotationActionSharedState::LabelMapSettings &settings,
                  Flags<SelectorOption> options, QWidget *parent);
    ~LabelSelector() override;

    /// The label at the first active position of the active layer, or the blank override when
    /// that position is 0 and `useBlankOverride`; null when there is none.
    const Project::PixelwiseLabelType *activeLabel(bool useBlankOverride) const;
    const Project::PixelwiseLabelType *blankOverride() const { return m_blankOverride.get(); }
    /// Shown in place of the first label of every layer.
    void setBlankOverride(std::unique_ptr<Project::PixelwiseLabelType> label);
    void addCustomContextMenuAction(const QString &text, std::function<void()> callback);
    void clearCustomContextMenuActions() { m_customContextMenuActions.clear(); }

    void refresh();
    void refreshIcons();
    void fixSize();

    bool isLayerStart(int row) const;
    std::pair<int, int> rowRangeForLayer(int layer) const;
    int rowWithinLayer(int row, int layer) const;
    int activeLayerRowCount() const;
    /// Layer index of a row, -1 for a row that does not exist.
    int layerOfRow(int row) const;
    bool isCollapsed(int layer) const { return m_collapsedLayers.count(layer) > 0; }
    std::optional<std::size_t> layerIndex() const { return m_layerIndex; }

    QSize sizeHint() const override;
    /// Room for the first labels (up to kRowsAlwaysShown); more scroll when the page is short.
    QSize minimumSizeHint() const override;
    static constexpr int kRowsAlwaysShown = 3;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    /// Selects the rows of the active labels of `labels`' layer.
    void performSelection(const std::vector<Project::PixelwiseLabelType> &labels);
    /// The rows of layer `l`, appended.
    void addLayerRows(std::size_t l);
    /// Marks each layer's first row and hides the background and folded rows.
    void foldRows();
    void onCellClicked(int row, int column);
    void onSelectionChanged();
    void onSettingsChanged();
    void showContextMenu(const QPoint &position);
    void updateDelegate();
    /// Emits the settings' `changed` while ignoring it here.
    void emitOwnChange();
    bool isActiveLayerRow(int row) const;

    bool m_showVisibility;
    bool m_showLock;
    bool m_hideBackground;
    bool m_allowSelection;
    bool m_multiSelection;
    bool m_backgroundNotSelectable;
    int m_maxVisibleRows = 6;
    int m_minimumHeight = 0;
    std::unique_ptr<Project::PixelwiseLabelType> m_blankOverride;
    bool m_isEmitting = false;
    /// Announces the active labels to the selection.
    Signal<> m_selectionShown;
    UI::SettingBinding *m_selectionBinding = nullptr;
    std::vector<Project::PixelwiseLayer *> m_layers;
    const Project::PixelwiseLayer *m_layer = nullptr;
    std::optional<std::size_t> m_layerIndex;
    AnnotationActionSharedState::LabelMapSettings &m_settings;
    std::set<int> m_collapsedLayers;
    std::vector<std::pair<QString, std::function<void()>>> m_customContextMenuActions;
    std::unique_ptr<QStyledItemDelegate> m_layerDelegate;
    std::unique_ptr<QStyledItemDelegate> m_plainDelegate;
};

QVX_DECLARE_FLAG_OPERATORS(LabelSelector::SelectorOption)

}  // namespace Quarvex
