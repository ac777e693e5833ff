/*
 * Shows the labels of the layers in shared label map settings as a table, one row per label, with
 * columns for visibility, lock, colour and name. The selector mirrors the settings' layers and
 * active layer, and refresh rebuilds the rows from that mirror. Layer, value and fold state are
 * stored as data roles on the name item, where the delegate and the row helpers read them. User
 * input is written to the settings and announced through their changed signal, with m_isEmitting
 * set where onSettingsChanged must not react to the selector's own change. Positions in the
 * settings' active, visible and locked lists count within the active layer, not within the table.
 */
#include "tools/framework/ui/LabelSelector.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

namespace Quarvex {
namespace {

// Built on first use instead of during static initialisation, when no application object exists
// yet, and then shared by the rows; the other three getters work the same way.
const QIcon &eyeVisible()
{
    static const QIcon icon = QtHelpers::generateMultiSizeIcon("IconDataVisible.png");
    return icon;
}
const QIcon &eyeHidden()
{
    static const QIcon icon = QtHelpers::generateMultiSizeIcon("IconDataHidden.png");
    return icon;
}
const QIcon &lockUnlocked()
{
    static const QIcon icon = QtHelpers::generateMultiSizeIcon("IconLockUnlocked.png");
    return icon;
}
const QIcon &lockLocked()
{
    static const QIcon icon = QtHelpers::generateMultiSizeIcon("IconLockLocked.png");
    return icon;
}

/// Draws a header band with the layer's name and a fold arrow above the first row of each
/// layer, and dims the rows of layers other than the active one.
class LayerDelegate : public QStyledItemDelegate
{
public:
    explicit LayerDelegate(LabelSelector *selector)
        : m_selector(selector)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    /// The band across the whole row with the fold arrow and the layer's name.
    void paintLayerTitle(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &name, double opacity) const;

    // Not owned: the selector owns this delegate and detaches it from the view in its destructor.
    LabelSelector *m_selector;
};

QSize LayerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The layer roles are set on the name item only, so a cell in another column has to look them
    // up in column 3 of its row.
    const QModelIndex name = index.sibling(index.row(), 3);
    // A layer's first shown row is its label row plus the band. Once the layer is collapsed, the
    // same row shrinks to the band alone and stands for the whole layer.
    if (name.data(LabelSelector::LayerStartRole).toBool())
        size.setHeight(name.data(LabelSelector::CollapsedRole).toBool()
                           ? LabelSelector::kHeaderHeight
                           : size.height() + LabelSelector::kHeaderHeight);
    return size;
}

void LayerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
{
    const QModelIndex name = index.sibling(index.row(), 3);
    const double opacity = name.data(LabelSelector::ActiveLayerRole).toBool() ? 1.0 : 0.35;
    painter->save();
    painter->setOpacity(opacity);
    if (!name.data(LabelSelector::LayerStartRole).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
        return;
    }
    const bool collapsed = name.data(LabelSelector::CollapsedRole).toBool();
    if (!collapsed) {
        QStyleOptionViewItem lowered = option;
        // The cell is drawn below the band; sizeHint has reserved the extra height for it.
        lowered.rect.setTop(option.rect.top() + LabelSelector::kHeaderHeight);
        QStyledItemDelegate::paint(painter, lowered, index);
    }
    const int top = option.rect.top();
    // The band stays opaque for inactive layers too; their dimming is handed to paintLayerTitle,
    // which applies it to the title text.
    painter->setOpacity(1.0);
    const QColor bandColor(UI::resolveStyleSheetVariable("darkGrey"));
    painter->fillRect(
        QRect(option.rect.left(), top, option.rect.width(), LabelSelector::kHeaderHeight),
        bandColor.isValid() ? bandColor : QColor(60, 63, 68));
    // The title runs across the whole row, so a cell painted after it would cover part of it with
    // its own band; the last column therefore draws it.
    if (index.column() == 3)
        paintLayerTitle(painter, option, name, opacity);
    painter->restore();
}

void LayerDelegate::paintLayerTitle(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &name, double opacity) const
{
    const int top = option.rect.top();
    const bool collapsed = name.data(LabelSelector::CollapsedRole).toBool();
    const QColor bandColor(UI::resolveStyleSheetVariable("darkGrey"));
    const int x0 = m_selector->columnViewportPosition(0);
    const int width = m_selector->viewport()->width();
    const QRect band(x0, top, width - x0, LabelSelector::kHeaderHeight);
    painter->fillRect(band, bandColor.isValid() ? bandColor : QColor(60, 63, 68));
    const int layer = name.data(LabelSelector::LayerRole).toInt();
    painter->setPen(QColor(128, 128, 128, 80));
    // The first layer has no rows above it to be separated from, so its band gets no top line.
    if (layer > 0)
        painter->drawLine(band.topLeft(), band.topRight());
    painter->drawLine(band.bottomLeft(), band.bottomRight());

    QStyleOption arrow;
    arrow.rect = QRect(x0 + 4, top + (LabelSelector::kHeaderHeight - 10) / 2, 10, 10);
    arrow.palette = option.palette;
    arrow.state = QStyle::State_Enabled;
    m_selector->style()->drawPrimitive(collapsed ? QStyle::PE_IndicatorArrowRight
                                                 : QStyle::PE_IndicatorArrowDown,
                                       &arrow, painter, m_selector);
    QFont font = painter->font();
    font.setWeight(75);
    painter->setFont(font);
    painter->setOpacity(opacity);
    painter->setPen(option.palette.color(QPalette::Text));
    QString title = name.data(LabelSelector::LayerNameRole).toString();
    if (title.isEmpty())
        title = QString("Layer %1").arg(layer);
    painter->drawText(QRect(x0 + 18, top, width - x0 - 18, LabelSelector::kHeaderHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, title);
}

// QColor::fromRgbF takes components from 0 to 1 only, so each is clamped first: 1.2 is drawn as
// 1.0.
QIcon swatch(const Eigen::Vector4d &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(QColor::fromRgbF(std::clamp(color[0], 0.0, 1.0), std::clamp(color[1], 0.0, 1.0),
                                 std::clamp(color[2], 0.0, 1.0), std::clamp(color[3], 0.0, 1.0)));
    return QIcon(pixmap);
}

}  // namespace

// The settings are written to as well as read, and must outlive the selector. The mirrored members
// and the selection binding have to be set up before the first refresh, which uses both.
LabelSelector::LabelSelector(AnnotationActionSharedState::LabelMapSettings &settings,
                             Flags<SelectorOption> options, QWidget *parent)
    : QTableWidget(parent)
    , m_showVisibility(options.testFlag(SelectorOption::ShowVisibility))
    , m_showLock(options.testFlag(SelectorOption::ShowLock))
    , m_hideBackground(options.testFlag(SelectorOption::HideBackground))
    , m_allowSelection(options.testFlag(SelectorOption::AllowSelection))
    , m_multiSelection(options.testFlag(SelectorOption::MultiSelection))
    , m_backgroundNotSelectable(options.testFlag(SelectorOption::BackgroundNotSelectable))
    , m_settings(settings)
    , m_layerDelegate(std::make_unique<LayerDelegate>(this))
    , m_plainDelegate(std::make_unique<QStyledItemDelegate>())
{
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // With the Maximum policy the list does not grow beyond its sizeHint, which follows the
    // maximum height that fixSize computes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    if (!m_allowSelection)
        setSelectionMode(QAbstractItemView::NoSelection);
    else if (m_multiSelection)
        setSelectionMode(QAbstractItemView::MultiSelection);
    else
        setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setColumnCount(4);
    setRowCount(0);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Without this, the style's minimum section size could keep the icon columns wider than their
    // contents.
    horizontalHeader()->setMinimumSectionSize(0);
    for (int c = 0; c < 3; ++c)
        horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    setColumnHidden(0, !m_showVisibility);
    setColumnHidden(1, !m_showLock);
    setItemDelegate(m_plainDelegate.get());

    m_layer = m_settings.layer;
    m_layerIndex = m_settings.layerIndex;
    m_layers = m_settings.layers;
    updateDelegate();
    // The selected rows show the active labels; only a selection the user makes goes back.
    // An empty table has no row to select.
    m_selectionBinding = new UI::SettingBinding(this, m_selectionShown, [this] {
        if (m_allowSelection && m_layer && rowCount() > 0)
            performSelection(m_layer->types());
    });
    refresh();

    connect(this, &QWidget::customContextMenuRequested, this, &LabelSelector::showContextMenu);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, m_selectionBinding,
            [this] { m_selectionBinding->controlChanged([this] { onSelectionChanged(); }); });
    connect(this, &QTableWidget::cellClicked, this, &LabelSelector::onCellClicked);
    m_settings.changed.connect(this, [this] { onSettingsChanged(); });
}

LabelSelector::~LabelSelector()
{
    disconnectAll();
    // The view must not keep pointers to the delegates we own.
    setItemDelegate(nullptr);
}

// A single layer gets the plain delegate and thus no bands; mousePressEvent and fixSize test the
// same layer count and must stay in step with this choice.
void LabelSelector::updateDelegate()
{
    QAbstractItemDelegate *wanted
        = m_layers.size() > 1 ? static_cast<QAbstractItemDelegate *>(m_layerDelegate.get())
                              : m_plainDelegate.get();
    if (itemDelegate() != wanted)
        setItemDelegate(wanted);
}

// The settings determine the active label; the override is passed along only on request and is
// null when none is set.
const Project::PixelwiseLabelType *LabelSelector::activeLabel(bool useBlankOverride) const
{
    return m_settings.activeLabel(useBlankOverride ? m_blankOverride.get() : nullptr);
}

// Takes ownership. The label is shown in place of the first label of each layer; a null pointer
// brings the layers' own first labels back.
void LabelSelector::setBlankOverride(std::unique_ptr<Project::PixelwiseLabelType> label)
{
    m_blankOverride = std::move(label);
    refresh();
}

void LabelSelector::addCustomContextMenuAction(const QString &text, std::function<void()> callback)
{
    m_customContextMenuActions.emplace_back(text, std::move(callback));
}

// Returns -1 for a row outside the table or without a name item, which matches no layer index.
int LabelSelector::layerOfRow(int row) const
{
    const QTableWidgetItem *name = row >= 0 && row < rowCount() ? item(row, 3) : nullptr;
    return name ? name->data(LayerRole).toInt() : -1;
}

bool LabelSelector::isActiveLayerRow(int row) const
{
    return m_layerIndex && layerOfRow(row) == int(*m_layerIndex);
}

// The steps depend on their order: foldRows compares neighbouring rows and needs all of them
// inserted, and fixSize counts the rows that foldRows has left visible.
void LabelSelector::refresh()
{
    m_selectionBinding->reshape([this] {
        clearContents();
        setRowCount(0);
        for (std::size_t l = 0; l < m_layers.size(); ++l)
            addLayerRows(l);
        foldRows();
        if (!m_layers.empty())
            refreshIcons();
        fixSize();
    });
}

void LabelSelector::addLayerRows(std::size_t l)
{
    const auto &types = m_layers[l]->types();
    const bool activeLayer = m_layerIndex && *m_layerIndex == l;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Project::PixelwiseLabelType &label
            = i == 0 && m_blankOverride ? *m_blankOverride : types[i];
        const int row = rowCount();
        insertRow(row);
        auto *eye = new QTableWidgetItem();
        auto *lock = new QTableWidgetItem();
        auto *color = new QTableWidgetItem(swatch(label.color), QString());
        auto *name = new QTableWidgetItem(label.name);
        // Without ItemIsEnabled a press on the eye or lock does not change the selection, while
        // the click still reaches onCellClicked, which toggles the flag.
        Qt::ItemFlags iconFlags = Qt::NoItemFlags;
        Qt::ItemFlags textFlags = Qt::ItemIsEnabled;
        if (m_allowSelection && !(m_backgroundNotSelectable && label.value == 0)) {
            iconFlags = Qt::ItemIsSelectable;
            textFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        }
        eye->setFlags(iconFlags);
        lock->setFlags(iconFlags);
        color->setFlags(textFlags);
        name->setFlags(textFlags);
        if (activeLayer && m_allowSelection) {
            // The number is the label's position in its layer, not its value.
            lock->setToolTip(QString("Shift + %1").arg(i));
            color->setToolTip(QString("Press %1").arg(i));
            name->setToolTip(QString("Press %1").arg(i));
        }
        name->setData(ValueRole, int(label.value));
        name->setData(LayerRole, int(l));
        // Rows of other layers get no data for this role, which reads as false.
        if (activeLayer)
            name->setData(ActiveLayerRole, true);
        name->setData(LayerNameRole, m_layers[l]->name());
        name->setData(CollapsedRole, isCollapsed(int(l)));
        setItem(row, 0, eye);
        setItem(row, 1, lock);
        setItem(row, 2, color);
        setItem(row, 3, name);
    }
}

// With 3 and 2 labels the layers take rows 0 to 2 and 3 to 4. If the background is hidden, rows 0
// and 3 disappear and the bands move to rows 1 and 4. Collapsing the first layer then hides row 2
// as well, while row 1 stays to carry the band.
void LabelSelector::foldRows()
{
    for (int r = 0; r < rowCount(); ++r) {
        const int layer = layerOfRow(r);
        const bool firstOfLayer = r == 0 || layerOfRow(r - 1) != layer;
        const bool start = isLayerStart(r);
        item(r, 3)->setData(LayerStartRole, start);
        bool hidden = m_hideBackground && firstOfLayer;
        if (isCollapsed(layer) && !start)
            hidden = true;
        setRowHidden(r, hidden);
    }
}

bool LabelSelector::isLayerStart(int row) const
{
    if (row < 0)
        return false;
    if (!m_hideBackground)
        return row == 0 || layerOfRow(row - 1) != layerOfRow(row);
    if (row == 0)
        return false;
    if (row == 1)
        return true;
    // Looks two rows back to step over the hidden background. With rows 0 to 2 in layer 0 and 3 to
    // 4 in layer 1, row 2 compares with row 0 and is no start, and row 4 compares with row 2 and
    // is one. Row 3 passes the test too, but foldRows hides it as background.
    return layerOfRow(row - 2) != layerOfRow(row);
}

// Returns the half-open range of a layer's rows, which addLayerRows inserts as one block: with 3
// and 2 labels, layer 1 gives 3 and 5. A layer without rows gives -1 and 1, so callers must check
// or clamp the first value.
std::pair<int, int> LabelSelector::rowRangeForLayer(int layer) const
{
    int first = -1, end = -1;
    for (int r = 0; r < rowCount(); ++r)
        if (layerOfRow(r) == layer) {
            if (first < 0)
                first = r;
            end = r + 1;
        }
    if (first < 0)
        return {-1, 1};
    return {first, end};
}

// Turns a table row into an index for the settings' lists: if layer 1 starts at row 3, row 4 gives
// 1. The layer must have rows.
int LabelSelector::rowWithinLayer(int row, int layer) const
{
    return row - rowRangeForLayer(layer).first;
}

// Includes rows hidden by folding or as background.
int LabelSelector::activeLayerRowCount() const
{
    int count = 0;
    for (int r = 0; r < rowCount(); ++r)
        count += isActiveLayerRow(r) ? 1 : 0;
    return count;
}

void LabelSelector::refreshIcons()
{
    // Nothing is drawn while the widget is hidden; showEvent calls this again when it appears.
    if (!isVisible() || m_layers.empty() || !m_layerIndex)
        return;
    const int active = int(*m_layerIndex);
    const int activeStart = rowRangeForLayer(active).first;
    for (int r = 0; r < rowCount(); ++r) {
        const bool activeRow = layerOfRow(r) == active;
        // Above the active layer the difference is negative and wraps to a huge number, so p may
        // be used only after activeRow has been tested, as both conditions below do.
        const std::size_t p = std::size_t(r - activeStart);
        if (m_showVisibility) {
            const bool firstOfLayer = r == 0 || layerOfRow(r - 1) != layerOfRow(r);
            QIcon eye;
            // The first label of a layer gets no eye, in line with onCellClicked, which ignores
            // visibility clicks at position 0. Rows of inactive layers show the open eye, because
            // the flags describe the active layer only.
            if (!firstOfLayer)
                eye = activeRow && p < m_settings.visible.size() && !m_settings.visible[p]
                          ? eyeHidden()
                          : eyeVisible();
            item(r, 0)->setIcon(eye);
        }
        if (m_showLock) {
            const bool locked = activeRow && p < m_settings.locked.size() && m_settings.locked[p];
            item(r, 1)->setIcon(locked ? lockLocked() : lockUnlocked());
        }
    }
}

// Goes from active positions to label values and from there to the rows of the active layer that
// carry them, so the rows are found by value and not by position.
void LabelSelector::performSelection(const std::vector<Project::PixelwiseLabelType> &labels)
{
    std::vector<int> rows;
    if (m_layerIndex) {
        const auto [first, end] = rowRangeForLayer(int(*m_layerIndex));
        for (uint64_t p : m_settings.active) {
            int value = -1;
            // Position 0 is displayed with the override's value, so that value has to be searched
            // for instead of the layer's own.
            if (p == 0 && m_blankOverride)
                value = m_blankOverride->value;
            else if (p < labels.size())
                value = labels[p].value;
            for (int r = std::max(first, 0); r < end; ++r)
                if (item(r, 3)->data(ValueRole).toInt() == value)
                    rows.push_back(r);
        }
    }
    // Without multiple selection only the first active label that has a row is shown.
    if (!m_multiSelection && rows.size() > 1)
        rows.resize(1);
    QItemSelection selection;
    // The range covers all four columns because selectedRows, which onSelectionChanged uses,
    // reports a row only if its columns are all selected.
    for (int r : rows)
        selection.select(model()->index(r, 0), model()->index(r, 3));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void LabelSelector::fixSize()
{
    int visibleRows = 0;
    for (int r = 0; r < rowCount(); ++r)
        visibleRows += isRowHidden(r) ? 0 : 1;
    // The height of an ordinary row: a layer's first row also carries its header band, and the
    // laid-out row heights are not known before the list is first shown.
    int h = 0;
    if (rowCount() > 0) {
        // Looks for the first visible row without a band; if there is none, the last row serves as
        // the sample.
        int sample = 0;
        while (sample + 1 < rowCount() && (isLayerStart(sample) || isRowHidden(sample)))
            ++sample;
        const QStyleOptionViewItem option = viewOptions();
        for (int c = 0; c < columnCount(); ++c)
            if (!isColumnHidden(c))
                h = std::max(h,
                             itemDelegate()->sizeHint(option, model()->index(sample, c)).height());
        h = std::max({h, verticalHeader()->minimumSectionSize(), rowHeight(sample)});
    }
    // Room for one row is kept even when the table is empty.
    const int shownRows = std::max(1, std::min(visibleRows, m_maxVisibleRows));
    // The height of the first `rows` visible rows; header bands of the layers among them take
    // room of their own.
    auto heightOf = [&](int rows) {
        int bands = 0;
        if (m_layers.size() > 1) {
            int counted = 0;
            for (int r = 0; r < rowCount() && counted < rows; ++r) {
                if (isRowHidden(r))
                    continue;
                ++counted;
                // An open layer adds its band to the row height, while a collapsed one replaces
                // the row by the band, hence the difference. If h were 20 and the band 18, three
                // rows with one open and one collapsed start would need 63 + 18 - 2 + 4 = 83.
                if (isLayerStart(r))
                    bands += isCollapsed(layerOfRow(r)) ? kHeaderHeight - h : kHeaderHeight;
            }
        }
        return (h + 1) * rows + bands + 4;
    };
    // 16777215 is Qt's QWIDGETSIZE_MAX, so the width stays unlimited.
    setMaximumSize(16777215, heightOf(shownRows));
    // A page that needs the room squeezes its own lists first: the first few labels stay in
    // sight.
    m_minimumHeight = heightOf(std::min(shownRows, kRowsAlwaysShown));
    // Tells the surrounding layout that the size hints have changed.
    updateGeometry();
}

QSize LabelSelector::minimumSizeHint() const
{
    return QSize(QTableWidget::minimumSizeHint().width(), m_minimumHeight);
}

// Asks for the full height that fixSize allows; a layout short of room can go down to
// minimumSizeHint.
QSize LabelSelector::sizeHint() const
{
    return QSize(100, maximumHeight());
}

// Leaves the key to the settings and does not call the base class, so the table's own keyboard
// navigation does not run. A key that labelKey does not take stays unaccepted and travels on to
// the parent widget; without an active layer the key is swallowed.
void LabelSelector::keyPressEvent(QKeyEvent *event)
{
    if (!m_layer) {
        event->accept();
        return;
    }
    AnnotationActionSharedState::LabelMapSettings::KeyOptions options;
    options.showLock = m_showLock;
    options.allowSelection = m_allowSelection;
    options.hideBackground = m_hideBackground;
    options.multiSelection = m_multiSelection;
    event->setAccepted(m_settings.labelKey(options, event->nativeScanCode(), event->modifiers(),
                                           event->isAutoRepeat()));
}

void LabelSelector::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
}

void LabelSelector::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    const int row = index.row();
    // A press on a band folds or unfolds its layer and is kept from the base class, so the
    // selection does not change.
    if (m_layers.size() > 1 && row >= 0 && isLayerStart(row)
        && event->pos().y() - visualRect(index).top() <= kHeaderHeight - 1) {
        const int layer = layerOfRow(row);
        const bool collapsed = !isCollapsed(layer);
        if (collapsed)
            m_collapsedLayers.insert(layer);
        else
            m_collapsedLayers.erase(layer);
        const auto [first, end] = rowRangeForLayer(layer);
        // Applies the fold to the existing rows instead of rebuilding them. A start row stays and
        // only changes its height; the other rows are hidden or shown, except that a hidden
        // background row remains hidden after unfolding.
        for (int r = first; r < end; ++r) {
            item(r, 3)->setData(CollapsedRole, collapsed);
            if (!isLayerStart(r))
                setRowHidden(r, collapsed || (m_hideBackground && r == first));
            else
                resizeRowToContents(r);
        }
        fixSize();
        viewport()->update();
        event->accept();
        return;
    }
    // Qt would deselect a selected row on a Ctrl press; swallowing the press keeps that label
    // active.
    if (event->modifiers().testFlag(Qt::ControlModifier) && row >= 0
        && selectionModel()->isRowSelected(row, QModelIndex()) && isActiveLayerRow(row)) {
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
}

// onSettingsChanged returns at once while the flag is set, so callers have to update their own
// display. The flag only works because the signal is handled before emitSignal returns.
void LabelSelector::emitOwnChange()
{
    m_isEmitting = true;
    m_settings.changed.emitSignal();
    m_isEmitting = false;
}

void LabelSelector::onCellClicked(int row, int column)
{
    if (!m_layerIndex)
        return;
    const int layer = layerOfRow(row);
    if (layer < 0)
        return;
    const std::size_t position = std::size_t(rowWithinLayer(row, layer));
    // Reached by clicks that did not already switch the layer through the selection, such as one
    // on the lock of another layer or one in a list without selection.
    if (std::size_t(layer) != *m_layerIndex) {
        m_isEmitting = true;
        m_layerIndex = std::size_t(layer);
        m_layer = m_layers[std::size_t(layer)];
        // The old positions refer to the previous layer, so they are dropped before the new one is
        // announced.
        m_settings.active.clear();
        if (m_settings.setActiveLayer)
            m_settings.setActiveLayer(m_layerIndex);
        // Deferred to the event loop, so the focus is taken after the handlers of this change have
        // run.
        QTimer::singleShot(0, this, [this] { setFocus(); });
        // The clicked label alone: the layer change may have filled in the default selection.
        m_settings.active = {position};
        m_settings.changed.emitSignal();
        m_isEmitting = false;
        // onSettingsChanged skipped this change, so the rows are rebuilt here to move the active
        // layer's marks.
        refresh();
        return;
    }
    // The bounds checks cover lists shorter than the layer. A click on the colour or name, or on
    // the eye at position 0, changes nothing and emits nothing.
    if (column == 1 && position < m_settings.locked.size())
        m_settings.locked[position] = !m_settings.locked[position];
    else if (column == 0 && position != 0 && position < m_settings.visible.size())
        m_settings.visible[position] = !m_settings.visible[position];
    else
        return;
    emitOwnChange();
    refreshIcons();
}

void LabelSelector::onSelectionChanged()
{
    if (!m_allowSelection)
        return;
    m_settings.active.clear();
    const std::optional<std::size_t> remembered = m_layerIndex;
    std::vector<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows(3))
        rows.push_back(index.row());
    // selectedRows promises no order, and both the layer taken from the first row and the order of
    // the active list depend on it.
    std::sort(rows.begin(), rows.end());
    if (!rows.empty()) {
        // A selection must stay within one layer, so a row outside the active one replaces the
        // rest. With rows 1 and 2 of layer 0 selected, adding row 4 of layer 1, which starts at
        // row 3, leaves only row 4, and active becomes 1.
        if (m_layerIndex && selectionModel()->selection().size() > 1) {
            for (int r : rows)
                if (layerOfRow(r) != int(*m_layerIndex)) {
                    // Assigning to rows invalidates the loop running over it, so the break has to
                    // follow directly.
                    rows = {r};
                    break;
                }
        }
        m_layerIndex = std::size_t(layerOfRow(rows.front()));
        m_layer = m_layers[*m_layerIndex];
    }
    if (m_layerIndex) {
        for (int r : rows)
            if (layerOfRow(r) == int(*m_layerIndex))
                m_settings.active.push_back(uint64_t(rowWithinLayer(r, int(*m_layerIndex))));
    }
    if (m_layerIndex != remembered) {
        m_isEmitting = true;
        // Called with m_isEmitting set, so a change signal raised by the layer switch does not
        // overwrite the selection just collected.
        if (m_settings.setActiveLayer)
            m_settings.setActiveLayer(m_layerIndex);
        m_isEmitting = false;
        QTimer::singleShot(0, this, [this] { setFocus(); });
    }
    refresh();
    emitOwnChange();
}

void LabelSelector::onSettingsChanged()
{
    if (m_isEmitting)
        return;
    // The old values decide between a full rebuild and the cheaper update of the icons alone.
    const auto oldLayers = m_layers;
    const Project::PixelwiseLayer *oldLayer = m_layer;
    m_layers = m_settings.layers;
    m_layer = m_settings.layer;
    m_layerIndex = m_settings.layerIndex;
    const bool layersChanged = oldLayers != m_layers;
    if (layersChanged) {
        refresh();
        updateDelegate();
    }
    if (m_layer && m_allowSelection) {
        // An empty list gets a default: position 1, the first label after the background, or 0 if
        // the layer has at most one type. It is written to the settings without a further signal.
        if (m_settings.active.empty())
            m_settings.active = {m_layer->types().size() > 1 ? 1u : 0u};
        m_selectionBinding->refresh();
        if (m_layer != oldLayer || layersChanged)
            refresh();
        else
            refreshIcons();
        return;
    }
    // A list that only shows labels still follows the active layer and the icons.
    if (m_layer != oldLayer && !layersChanged)
        refresh();
    else
        refreshIcons();
}

void LabelSelector::showContextMenu(const QPoint &position)
{
    QMenu menu;
    auto setAll = [this](std::vector<bool> &flags, bool value) {
        std::fill(flags.begin(), flags.end(), value);
        // Emitted without m_isEmitting, so onSettingsChanged runs for this selector too and
        // updates its icons.
        m_settings.changed.emitSignal();
    };
    menu.addAction("Show all labels", this, [this, setAll] { setAll(m_settings.visible, true); });
    menu.addAction("Hide all labels", this, [this, setAll] { setAll(m_settings.visible, false); });
    menu.addAction("Lock all labels", this, [this, setAll] { setAll(m_settings.locked, true); });
    menu.addAction("Unlock all labels", this, [this, setAll] { setAll(m_settings.locked, false); });
    if (!m_customContextMenuActions.empty()) {
        menu.addSeparator();
        for (const auto &[text, callback] : m_customContextMenuActions)
            menu.addAction(text, this, callback);
    }
    // exec blocks until the menu closes, so the local menu outlives its actions.
    menu.exec(mapToGlobal(position));
}

void LabelSelector::showEvent(QShowEvent *event)
{
    // Catches up on the icon updates skipped while the widget was hidden, then measures again,
    // since row heights may differ from those known before showing.
    refreshIcons();
    fixSize();
    QTableWidget::showEvent(event);
}

}  // namespace Quarvex
