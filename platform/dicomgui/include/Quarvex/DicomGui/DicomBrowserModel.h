#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

namespace Dicom {

class DatasetCache;

/// One DICOM series found by the browser: its identity, what it shows and its instances.
struct Series
{
    /// One file of the series.
    struct Instance
    {
        std::string location;  ///< local path or address of the file
        std::string sopInstanceUid;
    };

    std::string seriesInstanceUid;
    std::string modality;
    std::string description;
    std::string patientName;
    std::string studyDate;
    std::vector<Instance> instances;
};

}  // namespace Dicom

/// The series of a folder, one row each, with a check box per row for the selection. Columns:
/// patient, modality, description, date, number of files. GUI thread only.
class DicomBrowserModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// Without a cache the model makes its own.
    explicit DicomBrowserModel(std::shared_ptr<Dicom::DatasetCache> cache,
                               QObject *parent = nullptr);
    ~DicomBrowserModel() override;

    /// Reads the headers of every file below `folder` and lists their series, sorted by patient,
    /// date and description; files that are not DICOM are skipped. Blocks while it reads.
    void setLocation(const QString &folder);
    /// The series of a folder as setLocation() finds them; safe on any thread.
    static std::vector<Dicom::Series> scanFolder(const QString &folder, Dicom::DatasetCache &cache);
    /// Shows series found earlier by scanFolder().
    void setSeries(const QString &folder, std::vector<Dicom::Series> series);
    const QString &location() const { return m_location; }

    const std::shared_ptr<Dicom::DatasetCache> &datasetCache() const { return m_cache; }
    const std::vector<Dicom::Series> &series() const { return m_series; }
    /// The checked series, in row order.
    std::vector<const Dicom::Series *> selectedSeries() const;
    void setSelected(int row, bool selected);

    /// A location the DICOM loader reads the given series from: for series whose instances share
    /// one folder, that folder as a file URL with one "series" query item per series (and
    /// "recursive=1" when `recursive` is set and the files lie in sub-folders); otherwise the
    /// first instance's location. Empty for no series.
    std::string retrieveLocationString(const std::vector<const Dicom::Series *> &series,
                                       bool recursive) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    std::shared_ptr<Dicom::DatasetCache> m_cache;
    QString m_location;
    std::vector<Dicom::Series> m_series;
    std::vector<bool> m_selected;
};

}  // namespace Quarvex
