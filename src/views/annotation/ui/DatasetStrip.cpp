#include "views/annotation/ui/DatasetStrip.h"

#include "dataset/DataDescriptor.h"
#include "project/ProjectSortFilter.h"

#include <QSignalBlocker>

namespace Quarvex {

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
    // Tiles carry the dataset's name only (no thumbnails yet): one text row high.
    setGridSize(QSize(120, 30));
    setMaximumHeight(44);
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
        auto *item = new QListWidgetItem(d->name(), this);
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
