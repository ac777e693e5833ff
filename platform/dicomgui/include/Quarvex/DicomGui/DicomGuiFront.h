#pragma once

#include <QMetaObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QObject;
class QSortFilterProxyModel;
class QWidget;

namespace Quarvex {

class DicomBrowser;
class DicomBrowserModel;
class ImportFilesWidget;

namespace Dicom {
class DatasetCache;
struct Series;
}  // namespace Dicom

/// The import widgets' library (libQuarvexDicomGui.so) as a program sees it that opens it when
/// it first shows an import page rather than linking it: its entry point hands out this table.
/// The widgets it makes are used as the QDialog and QWidget they are, their own functions
/// through the table. GUI thread only.
namespace DicomGuiFront {

constexpr const char *kModuleFile = "libQuarvexDicomGui.so";
constexpr const char *kEntryPoint = "quarvexDicomGuiFront";

struct Api
{
    /// sizeof(Api) in the library: a library built from other sources is refused.
    std::size_t size = sizeof(Api);

    /// A new DicomBrowser (see its constructor).
    DicomBrowser *(*createBrowser)(std::shared_ptr<Dicom::DatasetCache> cache, QWidget *parent,
                                   QSortFilterProxyModel *filter);
    /// DicomBrowserModel::selectedSeries.
    std::vector<const Dicom::Series *> (*selectedSeries)(const DicomBrowserModel &model);
    /// DicomBrowserModel::retrieveLocationString.
    std::string (*retrieveLocationString)(const DicomBrowserModel &model,
                                          const std::vector<const Dicom::Series *> &series,
                                          bool recursive);

    /// A new ImportFilesWidget (see its constructor).
    ImportFilesWidget *(*createFilesWidget)(int mode, QWidget *parent);
    /// ImportFilesWidget::setCurrentDirectory.
    void (*setCurrentDirectory)(ImportFilesWidget &widget, const QString &folder);
    /// ImportFilesWidget::currentDirectory.
    QString (*currentDirectory)(const ImportFilesWidget &widget);
    /// ImportFilesWidget::setExtensionBlacklist.
    void (*setExtensionBlacklist)(ImportFilesWidget &widget, const std::set<QString> &extensions);
    /// ImportFilesWidget::selectedEntries.
    std::set<QString> (*selectedEntries)(const ImportFilesWidget &widget);
    /// Calls `handler` in `context`'s thread at every ImportFilesWidget::importClicked.
    QMetaObject::Connection (*onImportClicked)(ImportFilesWidget &widget, QObject *context,
                                               std::function<void()> handler);
};

}  // namespace DicomGuiFront
}  // namespace Quarvex
