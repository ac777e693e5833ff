/*
 * Exports one C-named entry point that returns a table of functions for making and driving the
 * browser and the import widget, so that a program can use them after looking up a single symbol.
 * The table's functions forward to the classes and keep no state of their own.
 */
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/DicomGui/DicomGuiFront.h>
#include <Quarvex/DicomGui/ImportFilesWidget.h>

extern "C" __attribute__((visibility("default"))) const Quarvex::DicomGuiFront::Api *
quarvexDicomGuiFront()
{
    using namespace Quarvex;
    // Initialised by position, so the entries must follow the member order of Api. Being static,
    // the table outlives the call and its address can be kept.
    static const DicomGuiFront::Api api{
        sizeof(DicomGuiFront::Api),
        [](std::shared_ptr<Dicom::DatasetCache> cache, QWidget *parent,
           QSortFilterProxyModel *filter) {
            return new DicomBrowser(std::move(cache), parent, filter);
        },
        [](const DicomBrowserModel &model) { return model.selectedSeries(); },
        [](const DicomBrowserModel &model, const std::vector<const Dicom::Series *> &series,
           bool recursive) { return model.retrieveLocationString(series, recursive); },
        [](int mode, QWidget *parent) { return new ImportFilesWidget(mode, parent); },
        [](ImportFilesWidget &widget, const QString &folder) {
            widget.setCurrentDirectory(folder);
        },
        [](const ImportFilesWidget &widget) { return widget.currentDirectory(); },
        [](ImportFilesWidget &widget, const std::set<QString> &extensions) {
            widget.setExtensionBlacklist(extensions);
        },
        [](const ImportFilesWidget &widget) { return widget.selectedEntries(); },
        [](ImportFilesWidget &widget, QObject *context, std::function<void()> handler) {
            // Qt drops the connection when either the widget or `context` is destroyed, so the
            // handler is not called after its context has gone.
            return QObject::connect(&widget, &ImportFilesWidget::importClicked, context,
                                    std::move(handler));
        }};
    return &api;
}
