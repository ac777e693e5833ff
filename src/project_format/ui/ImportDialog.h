#pragma once

#include "project_format/ImportChoice.h"

#include <QString>

#include <memory>
#include <set>
#include <vector>

class QComboBox;
class QDialog;
class QGroupBox;
class QStackedWidget;
class QWidget;

namespace Quarvex {

class DicomBrowser;
class ImportFilesWidget;
class Project;

namespace DicomGuiFront {
struct Api;
}

namespace Import {

/// The import dialog with its four pages (another project, a data list, DICOM series, other
/// files). It only reads the project; the caller applies the returned choice. GUI thread.
class ImportDialog
{
public:
    /// Starts the file page in `directory` and shows `firstTab` (the DICOM page for any tab but
    /// the project and data-list pages). Opens the library of the DICOM and file pages on first
    /// use; std::runtime_error, naming why, when it cannot be opened (importDialog() reports that
    /// in a message box instead).
    ImportDialog(const Project &project, const QString &directory, Tab firstTab, QWidget *parent);
    ~ImportDialog();
    ImportDialog(const ImportDialog &) = delete;
    ImportDialog &operator=(const ImportDialog &) = delete;

    QDialog &dialog() const { return *m_dialog; }
    ImportFilesWidget &filesWidget() const { return *m_files; }

    /// The state to keep and the choice of a dialog that finished with `resultCode`.
    ImportDialogResult collect(int resultCode) const;

private:
    /// The choices of each page, read when the dialog was accepted on it.
    ImportProject collectProject() const;
    ImportFiles collectDataList() const;
    ImportFiles collectDicom() const;
    ImportFiles collectFiles() const;
    /// The row of page buttons over the pages, with the project and data-list pages.
    void buildPages();
    /// The DICOM browser with the layer, copy and import controls in place of its buttons.
    void buildDicomPage(bool remote);
    /// The file chooser with the copy choice and the help on folders and label files.
    void buildFilesPage(const QString &directory);
    void buildProjectPage(QStackedWidget *tabs);
    QGroupBox *buildImportOptions(QWidget *projectPage);
    void buildListPage(QStackedWidget *tabs);
    void wireListPage(bool remote);
    void wireProjectPage();
    void updateDataFromList();
    void updateLayerChoice();
    void applyExtensionBlacklist();
    void showCopyHelp();

    const DicomGuiFront::Api *m_widgets;
    const Project *m_project;
    std::unique_ptr<QDialog> m_dialog;
    DicomBrowser *m_browser = nullptr;
    ImportFilesWidget *m_files = nullptr;
    QComboBox *m_dicomCopy = nullptr;
    QComboBox *m_dicomLayers = nullptr;
    QComboBox *m_filesCopy = nullptr;
    /// The extensions the file page leaves out now.
    const std::set<QString> *m_excluded = nullptr;
    DataListScan m_scan;
};

/// Runs the dialog modally; `tabName` is the name of the first page ("project", "dataList",
/// anything else the DICOM page).
ImportDialogResult importDialog(const Project &project, const QString &directory,
                                const QString &tabName, QWidget *parent);

}  // namespace Import
}  // namespace Quarvex
