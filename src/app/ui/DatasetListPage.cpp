/*
 * Shows the sort filter's datasets as rows of a plain list and opens the one whose row is
 * activated. The sort filter drives the display: a changed list rebuilds all rows, a changed
 * current dataset only moves the selection. Rows hold identifiers, not pointers, so a dataset is
 * looked up again in the project when its row is activated.
 */
#include "app/ui/DatasetListPage.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ui/ProjectUi.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace Quarvex {

namespace {
constexpr int kDescriptorRole = Qt::UserRole + 1;
}

DatasetListPage::DatasetListPage(Project &project, ProjectSortFilter &sortFilter, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
{
    setObjectName(QStringLiteral("DatasetListPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("DatasetCount"));
    layout->addWidget(m_count);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("DatasetList"));
    m_list->setUniformItemSizes(true);
    layout->addWidget(m_list, 1);

    // An identifier the project no longer finds opens nothing.
    const auto openItem = [this](QListWidgetItem *item) {
        if (!item)
            return;
        const QString id = item->data(kDescriptorRole).toString();
        if (DataDescriptor *descriptor = m_project.findDescriptorFromID(id))
            openDataSet(*descriptor);
    };
    connect(m_list, &QListWidget::itemActivated, this, openItem);

    m_sortFilter.signalListChanged.connect(this, [this] { refill(); });
    m_sortFilter.signalCurrentChanged.connect(this, [this] { selectCurrent(); });
    // The signals report later changes only, so the first fill is made by hand.
    refill();
}

QWidget *DatasetListPage::galleryWidget() const
{
    return m_list;
}

void DatasetListPage::openDataSet(DataDescriptor &descriptor)
{
    UI::switchDataSetWithProgress(m_project, descriptor, this);
}

void DatasetListPage::refill()
{
    const auto &datasets = m_sortFilter.sortedFiltered();
    m_count->setText(tr("%n dataset(s)", nullptr, int(datasets.size())));
    // Clearing drops the selection along with the rows, which is why selectCurrent() runs again at
    // the end.
    m_list->clear();
    for (DataDescriptor *descriptor : datasets) {
        // Constructed with the list as parent, the item appends itself and is owned by the list.
        auto *item = new QListWidgetItem(descriptor->name(), m_list);
        item->setData(kDescriptorRole, descriptor->identifier());
        item->setToolTip(descriptor->identifier());
    }
    selectCurrent();
}

void DatasetListPage::selectCurrent()
{
    const DataDescriptor *current = m_sortFilter.currentDescriptor();
    if (!current)
        return;
    // Setting the current row does not emit itemActivated, so following the current dataset never
    // opens one. If the filter hides that dataset, no row matches and the selection stays as it
    // was.
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->data(kDescriptorRole).toString() == current->identifier())
            m_list->setCurrentRow(row);
}

}  // namespace Quarvex
