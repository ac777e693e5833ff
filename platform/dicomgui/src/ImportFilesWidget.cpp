/*
 * Lets the user browse folders and pick entries to import. A file system model feeds an extension
 * filter, which feeds the tree view, so indexes from the view belong to the filter and must be
 * mapped to the source before the file system model can use them. The current folder is kept only
 * as the view's root index, and the selection only in its selection model. The widget imports
 * nothing itself; it passes the button's click on as importClicked.
 */
#include <Quarvex/DicomGui/ImportFilesWidget.h>

#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

/// Hides files whose extension is excluded; folders always stay.
class ExtensionFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Extensions are expected in lower case and without a dot, since excludes() compares them with
    // the lower-cased suffix: "csv" hides "B.CSV", while ".csv" hides nothing.
    void setExcluded(const std::set<QString> &excluded)
    {
        m_excluded = excluded;
        invalidateFilter();
    }
    // The isFile() test keeps a folder named "scans.csv" visible. Both the row filter and
    // selectedEntries() rely on this method, so they agree on what is excluded.
    bool excludes(const QFileInfo &info) const
    {
        return info.isFile() && m_excluded.count(info.suffix().toLower()) > 0;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        // The cast is unchecked and holds because the constructor sets a QFileSystemModel as the
        // source.
        const auto *files = static_cast<const QFileSystemModel *>(sourceModel());
        return !excludes(files->fileInfo(files->index(row, 0, parent)));
    }

private:
    std::set<QString> m_excluded;
};

}  // namespace

ImportFilesWidget::ImportFilesWidget(int mode, QWidget *parent)
    : QWidget(parent)
    , m_model(new QFileSystemModel(this))
    , m_view(new QTreeView(this))
    , m_count(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    auto *path = new QLineEdit(this);
    path->setObjectName(QStringLiteral("path"));
    path->setPlaceholderText(tr("Folder"));
    layout->addWidget(path);

    // QFileSystemModel does not start loading entries until a root path has been set.
    m_model->setRootPath(QString());
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    auto *filter = new ExtensionFilter(this);
    filter->setSourceModel(m_model);
    m_view->setObjectName(QStringLiteral("files"));
    m_view->setModel(filter);
    // Mode 1 allows several entries to be selected; any other value allows one.
    m_view->setSelectionMode(mode == 1 ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    m_view->header()->resizeSection(0, 360);
    layout->addWidget(m_view, 1);

    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("widget"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(m_count);
    rowLayout->addStretch(1);
    auto *import = new QPushButton(tr("Import"), row);
    import->setObjectName(QStringLiteral("importButton"));
    rowLayout->addWidget(import);
    layout->addWidget(row);

    connect(import, &QPushButton::clicked, this, &ImportFilesWidget::importClicked);
    // editingFinished comes on Return and also when the field loses focus.
    connect(path, &QLineEdit::editingFinished, this,
            [this, path] { setCurrentDirectory(path->text()); });
    // setModel() creates the selection model, so this connection has to come after it. Setting
    // another model later would bring a new selection model without this connection.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateCount(); });
    connect(m_view, &QTreeView::doubleClicked, this,
            [this, filter, path](const QModelIndex &index) {
                const QFileInfo info = m_model->fileInfo(filter->mapToSource(index));
                if (info.isDir()) {
                    setCurrentDirectory(info.absoluteFilePath());
                    path->setText(info.absoluteFilePath());
                }
            });
    updateCount();
}

ImportFilesWidget::~ImportFilesWidget() = default;

void ImportFilesWidget::setCurrentDirectory(const QString &folder)
{
    auto *filter = static_cast<QSortFilterProxyModel *>(m_view->model());
    // A folder the model does not know gives an invalid index. The view then shows the top of the
    // file system, and currentDirectory() returns an empty string.
    m_view->setRootIndex(filter->mapFromSource(m_model->index(folder)));
    if (auto *path = findChild<QLineEdit *>(QStringLiteral("path")))
        path->setText(folder);
}

QString ImportFilesWidget::currentDirectory() const
{
    const auto *filter = static_cast<const QSortFilterProxyModel *>(m_view->model());
    return m_model->filePath(filter->mapToSource(m_view->rootIndex()));
}

void ImportFilesWidget::setExtensionBlacklist(const std::set<QString> &extensions)
{
    static_cast<ExtensionFilter *>(m_view->model())->setExcluded(extensions);
}

std::set<QString> ImportFilesWidget::selectedEntries() const
{
    const auto *filter = static_cast<const ExtensionFilter *>(m_view->model());
    std::set<QString> entries;
    // Yields one index per selected row, not one per cell, so an entry is not looked up once for
    // each column.
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows(0)) {
        const QFileInfo info = m_model->fileInfo(filter->mapToSource(index));
        if (!filter->excludes(info))
            entries.insert(info.absoluteFilePath());
    }
    return entries;
}

void ImportFilesWidget::selectEntry(const QString &path)
{
    auto *filter = static_cast<QSortFilterProxyModel *>(m_view->model());
    // An unknown path, or one the filter hides, maps to an invalid index and is ignored.
    const QModelIndex index = filter->mapFromSource(m_model->index(path));
    // Adds to the current selection instead of replacing it. The Rows flag is needed because
    // selectedRows() reports only rows selected across their columns.
    if (index.isValid())
        m_view->selectionModel()->select(index,
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ImportFilesWidget::updateCount()
{
    const auto count = m_view->selectionModel()->selectedRows(0).size();
    m_count->setText(count == 1 ? tr("1 entry selected") : tr("%1 entries selected").arg(count));
}

}  // namespace Quarvex
