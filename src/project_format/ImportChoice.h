#pragma once

#include "dataset/LayersToModify.h"
#include "io/ImportEntry.h"
#include "project/ProjectMerge.h"

#include <Quarvex/Core/Flags.h>

#include <QHash>
#include <QString>

#include <string>
#include <variant>
#include <vector>

namespace Quarvex {

class Progress;

namespace Import {

/// The pages of the import dialog; their names are kept between calls.
enum Tab : int { ProjectTab = 0, DataListTab = 1, DicomTab = 2, FilesTab = 3 };

/// "project", "dataList", "dicom", "files"; empty for any other value.
std::string tabToString(int tab);

/// What the import dialog remembers for its next call.
struct ImportDialogState
{
    std::string directory;  ///< folder of the file page (UTF-8)
    std::string tab;        ///< name of the page shown when the dialog closed
};

/// Datasets of another project.
struct ImportProject
{
    std::string path;  ///< the other project's folder as typed or chosen (UTF-8)
    Flags<ImportProjectOption> options;
};

/// Files, folders or DICOM series to import.
struct ImportFiles
{
    std::vector<Entry> entries;
    /// Copy into the project (server project: upload as native file) or link (upload original).
    bool copy = false;
    LayersToModify layers = LayersToModify::All;
};

struct ImportCancelled
{
};

using ImportChoice = std::variant<ImportProject, ImportFiles, ImportCancelled>;

struct ImportDialogResult
{
    ImportDialogState state;
    ImportChoice choice;
};

/// One line of a data list as the dialog shows it.
struct DataListRow
{
    QString dataPath;
    bool dataAccepted = false;
    QString dataMessage;  ///< tooltip: why it may be imported or why not
    QString labelPath;    ///< empty when the line names no label map
    bool labelAccepted = false;
    QString labelMessage;
};

/// The result of reading a data list: one dataset path per line, optionally followed by ";" and
/// a label-map path; relative paths are read against the list's folder.
struct DataListScan
{
    bool opened = false;
    /// A line named more than two paths: the scan stopped there and nothing is to be imported.
    bool tooManyPaths = false;
    std::vector<DataListRow> rows;
    /// Accepted dataset paths in file order.
    std::vector<QString> dataPaths;
    /// Label-map path (maybe empty) of every listed dataset path.
    QHash<QString, QString> labelPaths;
    /// At least one label map passed the file check.
    bool foundLabelMap = false;
};

/// Reads and checks a data list; empty lines are skipped. Stops early when the progress task
/// is cancelled (the rows read so far stay).
DataListScan scanDataList(const QString &listFile, Progress *progress);

/// What a merge of another project is about to do, one line per fact; empty when nothing.
QString importPreviewText(const ProjectMergeResult &preview);
/// What a merge of another project did; "No updates took place." when nothing.
QString importReportText(const ProjectMergeResult &result);

}  // namespace Import
}  // namespace Quarvex
