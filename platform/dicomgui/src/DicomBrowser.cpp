/*
 * Builds the series dialog and connects its folder field, table and buttons to the model. A folder
 * typed in or chosen goes through setLocation(), which scans it in the background and then hands
 * the result to the model on the GUI thread. The resulting model reset refits the column widths.
 * Row clicks go the other way and change the check state through whatever model the view shows.
 */
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {

DicomBrowser::DicomBrowser(std::shared_ptr<Dicom::DatasetCache> cache, QWidget *parent,
                           QSortFilterProxyModel *filter)
    : QDialog(parent)
    , m_model(new DicomBrowserModel(std::move(cache), this))
    , m_location(new QLineEdit(this))
    , m_view(new QTableView(this))
{
    setWindowTitle(tr("DICOM Browser"));
    auto *layout = new QVBoxLayout(this);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Folder"), this));
    m_location->setObjectName(QStringLiteral("location"));
    m_location->setPlaceholderText(tr("Select a folder with DICOM files"));
    row->addWidget(m_location, 1);
    auto *choose = new QToolButton(this);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    choose->setText(QStringLiteral("..."));
    row->addWidget(choose);
    layout->addLayout(row);

    // With a filter, the view's indexes belong to the filter and not to m_model, so code that
    // starts from the view must use m_view->model().
    if (filter) {
        filter->setSourceModel(m_model);
        m_view->setModel(filter);
    } else {
        m_view->setModel(m_model);
    }
    m_view->setObjectName(QStringLiteral("seriesView"));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for the titles before any series is listed.
    m_view->resizeColumnsToContents();
    m_view->setAlternatingRowColors(true);
    layout->addWidget(m_view, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The signal comes on Return and on loss of focus. Setting the text from code does not emit
    // it, so setLocation() does not call itself again.
    connect(m_location, &QLineEdit::editingFinished, this,
            [this] { setLocation(m_location->text()); });
    connect(choose, &QToolButton::clicked, this, [this] {
        const QString folder
            = QFileDialog::getExistingDirectory(this, tr("DICOM Folder"), m_location->text());
        // A cancelled folder dialog returns an empty string, and the current list then stays.
        if (!folder.isEmpty())
            setLocation(folder);
    });
    // A click anywhere on a row toggles its check box.
    connect(m_view, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // The view itself toggles the box in column 0; a second toggle here would undo that.
        if (index.column() == 0)
            return;
        const QModelIndex first = index.sibling(index.row(), 0);
        const bool checked = first.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The index came from the view's model, so the change goes back through the same model,
        // which passes it on if it is a filter.
        m_view->model()->setData(first, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    });
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { m_view->resizeColumnsToContents(); });
}

DicomBrowser::~DicomBrowser() = default;

void DicomBrowser::setLocation(const QString &folder)
{
    m_location->setText(folder);
    // The headers are read on a worker while this thread keeps the window alive.
    std::vector<Dicom::Series> series;
    // This copy of the pointer keeps the cache alive for the whole scan.
    const std::shared_ptr<Dicom::DatasetCache> cache = m_model->datasetCache();
    // The lambda refers to local variables, so the call has to return only after the scan has
    // ended; the next statement already moves the result out.
    QtHelpers::runInBackground([&] { series = DicomBrowserModel::scanFolder(folder, *cache); },
                               tr("Reading DICOM headers..."), tr("DICOM Browser"), this);
    m_model->setSeries(folder, std::move(series));
}

}  // namespace Quarvex
