/*
 * Finds the DICOM series under a folder, lists them as a table with a check box per row, and turns
 * chosen series into one location string. A scan groups files by series UID and sorts the result,
 * which then replaces the old rows inside a model reset. The series and their check marks are
 * parallel vectors, matched by row number, so they have to change together. Check marks go through
 * setData(), whether they come from a view or from code, so that views are told of the change.
 */
#include <Quarvex/Core/Url.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace Quarvex {

namespace {

// The order is shared with the titles in headerData(). Columns comes last because it serves as the
// number of columns. The check box code tests for column 0 directly, so moving PatientColumn would
// not move the check box.
enum Column { PatientColumn, ModalityColumn, DescriptionColumn, DateColumn, FilesColumn, Columns };

/// Files of formats that are certainly not DICOM are not opened, which keeps the scan quick and
/// the DICOM parser's complaints about them out of the log.
bool isOtherFormat(const QString &path)
{
    // The lookup uses the lower-cased text after the last dot: "scan.nii.GZ" gives "gz" and is
    // skipped. A name without a dot gives an empty suffix, which is not in the set, so the file
    // goes on to the header check.
    static const QSet<QString> suffixes{"nii", "gz",   "nrrd", "nhdr", "mhd",  "mha", "raw", "png",
                                        "jpg", "jpeg", "bmp",  "tif",  "tiff", "txt", "csv", "json",
                                        "xml", "qvf",  "h5",   "hdf5", "stl",  "obj", "ply", "py"};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

// The header fields a series row shows, as (group, element).
enum Field { SeriesUid, Modality, Description, PatientName, StudyDate, SopInstanceUid };
// Must stay in the order of Field, whose values index the texts read with this list: Modality is 1
// and so picks (0008,0060).
const std::vector<std::pair<uint16_t, uint16_t>> kFields{{0x0020, 0x000e}, {0x0008, 0x0060},
                                                         {0x0008, 0x103e}, {0x0010, 0x0010},
                                                         {0x0008, 0x0020}, {0x0008, 0x0018}};

}  // namespace

// A null cache is replaced by a new one, because setLocation() dereferences m_cache without a
// check.
DicomBrowserModel::DicomBrowserModel(std::shared_ptr<Dicom::DatasetCache> cache, QObject *parent)
    : QAbstractTableModel(parent)
    , m_cache(cache ? std::move(cache) : std::make_shared<Dicom::DatasetCache>())
{
}

DicomBrowserModel::~DicomBrowserModel() = default;

void DicomBrowserModel::setLocation(const QString &folder)
{
    // The scan is complete before the model reset starts, so the old rows stay in place while
    // files are read.
    setSeries(folder, scanFolder(folder, *m_cache));
}

// Works on its arguments alone and leaves the model's rows untouched. Files that fail the header
// check, cannot be read or have no series UID are left out silently.
std::vector<Dicom::Series> DicomBrowserModel::scanFolder(const QString &folder,
                                                         Dicom::DatasetCache &cache)
{
    std::vector<Dicom::Series> found;
    // Holds positions in `found` rather than pointers, since push_back() may move the series. The
    // positions are valid only until `found` is sorted.
    std::map<std::string, std::size_t> byUid;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (isOtherFormat(file))
            continue;
        const std::string path = file.toStdString();
        if (!Dicom::Utils::hasDicomHeader(path))
            continue;
        const auto fields = cache.texts(path, kFields);
        if (!fields)
            continue;
        const std::string &uid = (*fields)[SeriesUid];
        if (uid.empty())
            continue;
        // found.size() is the position a new series is about to get: the third distinct UID maps
        // to 2. For a known UID emplace() changes nothing and `entry` is the existing one. The
        // series' texts thus come from the first of its files that the iterator meets.
        auto [entry, added] = byUid.emplace(uid, found.size());
        if (added) {
            Dicom::Series series;
            series.seriesInstanceUid = uid;
            series.modality = (*fields)[Modality];
            series.description = (*fields)[Description];
            series.patientName = (*fields)[PatientName];
            series.studyDate = (*fields)[StudyDate];
            found.push_back(std::move(series));
        }
        found[entry->second].instances.push_back({path, (*fields)[SopInstanceUid]});
    }
    // The folder iterator promises no order, so sorting makes the rows repeatable. The UID is
    // unique within `found` and settles ties between series that are otherwise alike.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return std::tie(a.patientName, a.studyDate, a.description, a.seriesInstanceUid)
               < std::tie(b.patientName, b.studyDate, b.description, b.seriesInstanceUid);
    });
    for (auto &series : found)
        std::sort(series.instances.begin(), series.instances.end(),
                  [](const auto &a, const auto &b) { return a.location < b.location; });
    return found;
}

void DicomBrowserModel::setSeries(const QString &folder, std::vector<Dicom::Series> series)
{
    beginResetModel();
    m_location = folder;
    m_series = std::move(series);
    // The check marks are cleared even when the same folder is set again. The vector must match
    // m_series in length before the reset ends, as views read both by row afterwards.
    m_selected.assign(m_series.size(), false);
    endResetModel();
}

// The pointers refer to elements of m_series, in row order, and dangle once setSeries() replaces
// them.
std::vector<const Dicom::Series *> DicomBrowserModel::selectedSeries() const
{
    std::vector<const Dicom::Series *> selected;
    for (std::size_t i = 0; i < m_series.size(); ++i)
        if (m_selected[i])
            selected.push_back(&m_series[i]);
    return selected;
}

void DicomBrowserModel::setSelected(int row, bool selected)
{
    // A row outside the table gives an invalid index, which setData() refuses, so nothing changes.
    setData(index(row, 0), selected ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

std::string
DicomBrowserModel::retrieveLocationString(const std::vector<const Dicom::Series *> &series,
                                          bool recursive) const
{
    if (series.empty() || series.front()->instances.empty())
        return {};
    const std::string &first = series.front()->instances.front().location;
    // A location with a scheme is already a URL, to which the folder logic below does not apply;
    // it is returned as it stands.
    if (!Filesystem::Url(first).scheme().empty())
        return first;
    // The deepest folder that holds every instance of the series.
    QString common = QFileInfo(QString::fromStdString(first)).absolutePath();
    // Becomes true once an instance lies below `common` rather than directly in it, so that
    // reading that folder alone would miss it.
    bool nested = false;
    for (const Dicom::Series *s : series)
        for (const auto &instance : s->instances) {
            const QString folder
                = QFileInfo(QString::fromStdString(instance.location)).absolutePath();
            // Climbs until the folder is `common` or lies below it: "/d/ct" and "/d/mr" meet at
            // "/d". The added slash keeps "/d/ct2" from passing as a subfolder of "/d/ct".
            while (!common.isEmpty() && folder != common && !folder.startsWith(common + "/")) {
                common = QFileInfo(common).path();
                nested = true;
            }
            // Covers the case without climbing: "/d/ct/a" is already below "/d/ct", yet its files
            // are not directly in it.
            nested = nested || folder != common;
        }
    Filesystem::Url url = Filesystem::Url::fromLocalFile(Filesystem::Path(common.toStdString()));
    for (const Dicom::Series *s : series)
        url.appendSubquery("series", s->seriesInstanceUid);
    // The caller's wish alone is not enough: when the files all lie directly in the common folder,
    // the subquery is left out.
    if (recursive && nested)
        url.appendSubquery("recursive", "1");
    return url.string();
}

int DicomBrowserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_series.size());
}

int DicomBrowserModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant DicomBrowserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_series.size()))
        return {};
    const Dicom::Series &series = m_series[std::size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_selected[std::size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(series.seriesInstanceUid);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case PatientColumn:
        return QString::fromStdString(Dicom::Utils::displayPersonName(series.patientName));
    case ModalityColumn:
        return QString::fromStdString(series.modality);
    case DescriptionColumn:
        return QString::fromStdString(series.description);
    case DateColumn:
        // A parsed date is padded with zeros, as in 2024-03-07. Text that does not parse is shown
        // as it was read.
        if (const auto date = Dicom::Utils::parseDICOMDate(series.studyDate))
            return QString("%1-%2-%3")
                .arg(date->year, 4, 10, QChar('0'))
                .arg(date->month, 2, 10, QChar('0'))
                .arg(date->day, 2, 10, QChar('0'));
        return QString::fromStdString(series.studyDate);
    case FilesColumn:
        // Given as a number, not as text, so that a proxy sorting by this value puts 9 before 10.
        return int(series.instances.size());
    default:
        return {};
    }
}

QVariant DicomBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const names[Columns]
        = {"Patient", "Modality", "Series Description", "Study Date", "Files"};
    return section >= 0 && section < Columns ? tr(names[section]) : QVariant();
}

Qt::ItemFlags DicomBrowserModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool DicomBrowserModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0
        || index.row() >= int(m_series.size()))
        return false;
    // Only Qt::Checked selects the row; other values, Qt::PartiallyChecked among them, clear it.
    m_selected[std::size_t(index.row())] = value.toInt() == Qt::Checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

}  // namespace Quarvex
