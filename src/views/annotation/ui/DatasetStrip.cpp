/*
 * Shows the sort filter's datasets as one row of tiles and ties the selected tile to the filter's
 * current dataset. A change of the current dataset selects its tile; a tile picked by mouse or by
 * stepping goes through the same binding to the filter's selection and then to the opener. Each
 * tile stores a plain pointer to its descriptor, so the tiles are rebuilt whenever the filter
 * announces a new list. Drawing goes from the item delegate back to the strip, which uses a
 * gallery painter while it has a thumbnail loader and plain text otherwise.
 */
#include "views/annotation/ui/DatasetStrip.h"

#include "common/ui/SettingBinding.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/GalleryPainter.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace Quarvex {

namespace {

/// Hands each tile to the strip's gallery painter.
class TileDelegate final : public QStyledItemDelegate
{
public:
    explicit TileDelegate(DatasetStrip &strip)
        : QStyledItemDelegate(&strip)
        , m_strip(strip)
    {
    }

    // Same size as the grid cell set in the strip's constructor; with uniform item sizes the view
    // may reuse one hint for all tiles.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(DatasetStrip::kTileSize, DatasetStrip::kTileSize);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // A row without a descriptor is left undrawn.
        if (const DataDescriptor *d = m_strip.descriptorAt(index.row()))
            m_strip.paintTile(*painter, *d, option.rect, option.state & QStyle::State_Selected,
                              option.state & QStyle::State_MouseOver);
    }

private:
    DatasetStrip &m_strip;
};

}  // namespace

DatasetStrip::DatasetStrip(ProjectSortFilter &sortFilter, Opener opener, QWidget *parent)
    : QListWidget(parent)
    , m_sortFilter(sortFilter)
    , m_opener(std::move(opener))
{
    setObjectName("DatasetStrip");
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setItemDelegate(new TileDelegate(*this));
    setGridSize(QSize(kTileSize, kTileSize));
    // One row of tiles and room for the scroll bar.
    setMaximumHeight(kTileSize + 22);
    // With tiles of 120 pixels the strip's height stays between 128 and 142.
    setMinimumHeight(kTileSize + 8);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selected tile is the loaded dataset; a tile the user picks opens its dataset.
    m_binding = UI::bind(
        this,
        UI::Field<DataDescriptor *>{m_sortFilter.signalCurrentChanged,
                                    [this] { return m_sortFilter.currentDescriptor(); },
                                    [this](DataDescriptor *chosen) { choose(chosen); }},
        &QListWidget::itemSelectionChanged,
        [](DatasetStrip *strip, DataDescriptor *current) { strip->selectCurrent(current); },
        [](DatasetStrip *strip) { return strip->selectedDescriptor(); });
    m_sortFilter.signalListChanged.connect(this, [this] { refresh(); });
    // Has to follow the binding, because refresh() works through m_binding.
    refresh();
}

// Defined here, where the painter and loader types held by unique_ptr are complete. Members go in
// reverse order of declaration, so the painter ends before the strip's own loader that it may draw
// from.
DatasetStrip::~DatasetStrip() = default;

void DatasetStrip::paintTile(QPainter &painter, const DataDescriptor &descriptor, const QRect &rect,
                             bool selected, bool hovered)
{
    if (m_painter) {
        // The loaded dataset shows as the selected tile, never as the current one.
        m_painter->paint(painter, descriptor, rect, selected, hovered, false);
        return;
    }
    // Without a thumbnail source the tile shows the name.
    painter.save();
    // A 120 by 120 cell gives a 114 by 114 tile, and the text box below is 110 by 110; the margin
    // separates neighbouring tiles.
    const QRect tile = rect.adjusted(3, 3, -3, -3);
    painter.fillRect(tile, selected ? QColor("#5994b2") : palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(tile.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap,
                     descriptor.name());
    painter.restore();
}

void DatasetStrip::refresh()
{
    // Clearing and refilling the list disturbs the selection that the binding listens to, so the
    // rebuild is handed to the binding instead of being done directly.
    m_binding->reshape([this] {
        clear();
        const std::vector<DataDescriptor *> &list = m_sortFilter.sortedFiltered();
        // All tiles join the list at once, and are filled without announcing each change: the
        // view lays out the new rows anyway, and a project may hold thousands of datasets.
        QStringList blanks;
        blanks.reserve(int(list.size()));
        for (std::size_t row = 0; row < list.size(); ++row)
            blanks.append(QString());
        addItems(blanks);
        // Placed after addItems() so that the view still hears of the inserted rows; only the data
        // changes below are muted, until the lambda returns.
        const QSignalBlocker quiet(model());
        for (std::size_t row = 0; row < list.size(); ++row) {
            QListWidgetItem *tile = item(int(row));
            // The tile borrows the descriptor. The pointer is stored as void *, and descriptorAt()
            // and selectedDescriptor() must read it back through the same type and role.
            tile->setData(Qt::UserRole, QVariant::fromValue(static_cast<void *>(list[row])));
            tile->setTextAlignment(Qt::AlignCenter);
        }
    });
}

// Finds the tile by its position in the filter's list, which matches the row order made by
// refresh(). The check against count() covers a list that is longer than the tiles now shown. A
// null or filtered-out dataset ends with no selected tile.
void DatasetStrip::selectCurrent(DataDescriptor *current)
{
    const auto &list = m_sortFilter.sortedFiltered();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (current && list[i] == current && int(i) < count()) {
            setCurrentRow(int(i), QItemSelectionModel::ClearAndSelect);
            scrollToItem(item(int(i)));
            return;
        }
    clearSelection();
    // Clearing the selection leaves the current row in place; resetting it lets step() start from
    // an end of the strip.
    setCurrentRow(-1);
}

void DatasetStrip::leaveEvent(QEvent *event)
{
    if (m_painter)
        m_painter->releaseHoverBox();
    QListWidget::leaveEvent(event);
}

void DatasetStrip::setThumbnailLoader(ThumbnailLoader *loader)
{
    QObject::disconnect(m_thumbnailConnection);
    m_thumbnails = loader;
    // The loader announces from its worker thread: the tile is repainted on ours.
    if (loader)
        m_thumbnailConnection = connect(loader, &ThumbnailLoader::thumbnailLoaded, this,
                                        &DatasetStrip::thumbnailLoaded, Qt::QueuedConnection);
    // The old painter was built on the previous loader, so it goes before that loader can be
    // destroyed below.
    m_painter.reset();
    if (loader) {
        m_painter = std::make_unique<DefaultGalleryPainter>(*loader, m_sortFilter.project());
        m_painter->showName = false;
        m_painter->showNameInHoverBox = true;
        m_painter->showTagNames = false;
        m_painter->maxTagRows = 1;
        m_painter->showLabelThumbnails = true;
    }
    // The strip's own loader is released last, once neither the connection nor the painter uses
    // it. It is kept when it is the very loader being set.
    if (m_ownThumbnails && loader != m_ownThumbnails.get())
        m_ownThumbnails.reset();
    viewport()->update();
}

void DatasetStrip::useOwnThumbnailLoader()
{
    const Project &project = m_sortFilter.project();
    auto own = std::make_unique<ThumbnailLoader>(64, project.type() == Project::Type::Remote);
    own->setAuthProvider(project.authProviderShared());
    // The new loader is installed before m_ownThumbnails takes it over. Assigning first would
    // destroy a previous own loader while the painter still refers to it.
    setThumbnailLoader(own.get());
    m_ownThumbnails = std::move(own);
}

void DatasetStrip::thumbnailLoaded(const QString &, const QString &id)
{
    repaintTile(id);
}

void DatasetStrip::repaintTile(const QString &id)
{
    // The search goes on after a match, so several tiles with the same identifier are all
    // repainted.
    for (int row = 0; row < count(); ++row)
        if (const DataDescriptor *d = descriptorAt(row); d && d->identifier() == id)
            viewport()->update(visualItemRect(item(row)));
}

DataDescriptor *DatasetStrip::descriptorAt(int row) const
{
    // item() gives null for a row outside the list, which makes out-of-range rows return null
    // here.
    const QListWidgetItem *i = item(row);
    return i ? static_cast<DataDescriptor *>(i->data(Qt::UserRole).value<void *>()) : nullptr;
}

DataDescriptor *DatasetStrip::selectedDescriptor() const
{
    const QList<QListWidgetItem *> items = selectedItems();
    if (items.isEmpty())
        return nullptr;
    return static_cast<DataDescriptor *>(items.front()->data(Qt::UserRole).value<void *>());
}

void DatasetStrip::step(bool backwards)
{
    if (count() == 0)
        return;
    // Without a current row, stepping starts just outside the strip: with 5 tiles, forward goes
    // from -1 to row 0 and backwards from 5 to row 4. From row 4, forward gives 5 and nothing
    // happens.
    const int row = currentRow() < 0 ? (backwards ? count() : -1) : currentRow();
    const int next = row + (backwards ? -1 : 1);
    if (next < 0 || next >= count())
        return;
    // Opens nothing itself: the changed selection reaches choose() through the binding, as a click
    // does.
    setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
}

// The filter's selection is updated first, so the opener already finds it in place. Picking the
// loaded dataset opens nothing; this occurs when another tile was selected but its dataset has not
// become current, and the user goes back.
void DatasetStrip::choose(DataDescriptor *chosen)
{
    m_sortFilter.setSelection(chosen ? std::vector<DataDescriptor *>{chosen}
                                     : std::vector<DataDescriptor *>{});
    if (chosen && chosen != m_sortFilter.currentDescriptor() && m_opener)
        m_opener(*chosen);
    else if (chosen)
        Q_EMIT loadedTileChosen();
}

}  // namespace Quarvex
