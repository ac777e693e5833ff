#include "views/annotation/ui/DatasetStrip.h"

#include "dataset/DataDescriptor.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace Quarvex {

namespace {

/// Paints a tile: the dataset's thumbnail (or its name until the thumbnail is there), the
/// label-map thumbnail over it, and the selection frame.
class TileDelegate final : public QStyledItemDelegate
{
public:
    explicit TileDelegate(DatasetStrip &strip)
        : QStyledItemDelegate(&strip)
        , m_strip(strip)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(DatasetStrip::kTileSize, DatasetStrip::kTileSize);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const DataDescriptor *d = m_strip.descriptorAt(index.row());
        if (!d)
            return;
        painter->save();
        const QRect tile = option.rect.adjusted(3, 3, -3, -3);
        const QPalette &palette = option.palette;
        painter->fillRect(tile, palette.color(QPalette::Base));
        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;

        std::optional<QImage> image, labels;
        if (ThumbnailLoader *loader = m_strip.thumbnailLoader()) {
            image = loader->getThumbnail(d->thumbnailPath(), d->identifier(), false,
                                         ThumbnailLoader::LoadNext);
            if (const DataDescriptor::PixelwiseData *layer = d->pixelwise();
                layer && layer->hasData())
                labels = loader->getThumbnail(layer->thumbnailPath(), d->identifier(), true,
                                              ThumbnailLoader::LoadLast);
        }
        const QRect inner = tile.adjusted(2, 2, -2, -2);
        if (image && !image->isNull()) {
            const QSize size = image->size().scaled(inner.size(), Qt::KeepAspectRatio);
            const QRect target(inner.center().x() - size.width() / 2 + 1,
                               inner.center().y() - size.height() / 2 + 1, size.width(),
                               size.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter->drawImage(target, *image);
            if (labels && !labels->isNull())
                painter->drawImage(target, *labels);
        } else {
            painter->setPen(palette.color(QPalette::Text));
            painter->drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, d->name());
        }
        if (selected || hovered) {
            QColor frame = palette.color(QPalette::Highlight);
            if (!selected)
                frame.setAlpha(120);
            painter->setPen(QPen(frame, selected ? 3 : 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(tile.adjusted(1, 1, -1, -1));
        }
        painter->restore();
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
    setMinimumHeight(kTileSize + 8);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemSelectionChanged, this, &DatasetStrip::selectionChangedByUser);
    m_sortFilter.signalListChanged.connect(this, [this] { refresh(); });
    m_sortFilter.signalCurrentChanged.connect(this, [this] { selectCurrent(); });
    refresh();
}

DatasetStrip::~DatasetStrip() = default;

void DatasetStrip::refresh()
{
    const QSignalBlocker block(this);
    clear();
    for (DataDescriptor *d : m_sortFilter.sortedFiltered()) {
        auto *item = new QListWidgetItem(this);
        item->setToolTip(d->name());
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void *>(d)));
        item->setTextAlignment(Qt::AlignCenter);
    }
    selectCurrent();
}

void DatasetStrip::selectCurrent()
{
    const QSignalBlocker block(this);
    const auto &list = m_sortFilter.sortedFiltered();
    DataDescriptor *current = m_sortFilter.currentDescriptor();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (current && list[i] == current && int(i) < count()) {
            setCurrentRow(int(i), QItemSelectionModel::ClearAndSelect);
            scrollToItem(item(int(i)));
            return;
        }
    clearSelection();
    setCurrentRow(-1);
}

void DatasetStrip::setThumbnailLoader(ThumbnailLoader *loader)
{
    m_thumbnails = loader;
    viewport()->update();
}

void DatasetStrip::thumbnailLoaded(const QString &, const QString &id)
{
    repaintTile(id);
}

void DatasetStrip::repaintTile(const QString &id)
{
    for (int row = 0; row < count(); ++row)
        if (const DataDescriptor *d = descriptorAt(row); d && d->identifier() == id)
            viewport()->update(visualItemRect(item(row)));
}

DataDescriptor *DatasetStrip::descriptorAt(int row) const
{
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
    const int row = currentRow() < 0 ? (backwards ? count() : -1) : currentRow();
    const int next = row + (backwards ? -1 : 1);
    if (next < 0 || next >= count())
        return;
    setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
}

void DatasetStrip::selectionChangedByUser()
{
    DataDescriptor *chosen = selectedDescriptor();
    m_sortFilter.setSelection(chosen ? std::vector<DataDescriptor *>{chosen}
                                     : std::vector<DataDescriptor *>{});
    if (chosen && chosen != m_sortFilter.currentDescriptor() && m_opener)
        m_opener(*chosen);
}

}  // namespace Quarvex
