#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

namespace Quarvex {

class DicomBrowserModel;

namespace Dicom {
class DatasetCache;
}

/// A dialog that lists the DICOM series of a folder and lets the user check the ones to load.
/// Its child "buttonBox" holds OK and Cancel; embedders may replace it. GUI thread only.
class DicomBrowser : public QDialog
{
    Q_OBJECT

public:
    /// `filter` (may be null, not owned) sits between the model and the view.
    DicomBrowser(std::shared_ptr<Dicom::DatasetCache> cache, QWidget *parent,
                 QSortFilterProxyModel *filter);
    ~DicomBrowser() override;

    DicomBrowserModel &browserModel() const { return *m_model; }
    /// Lists the series of the folder and shows it in the location field.
    void setLocation(const QString &folder);

private:
    DicomBrowserModel *m_model;
    QLineEdit *m_location;
    QTableView *m_view;
};

}  // namespace Quarvex
