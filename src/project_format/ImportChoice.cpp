/*
 * Turns a data list into checked rows for the import dialog and puts the results of a project
 * merge into words. scanDataList() takes the list line by line: it splits a line into paths, makes
 * them absolute, checks them, and records the outcome both as a row to show and in the containers
 * of paths to import. The two text functions read the same merge result, once as a forecast and
 * once as a report, and add a line for each count above zero and each flag that is set.
 */
#include "project_format/ImportChoice.h"

#include "io/ImageFormats.h"
#include "io/ImageLoading.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Progress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace Quarvex::Import {

namespace {

/// Whether the path may be imported: InvalidInput for a file no loader takes, NotFound for a
/// missing one.
Utils::Expected<void, Error> checkFile(const QString &path)
{
    // A real directory passes without a look at its contents. For a file the loader's opinion
    // comes before existence, so a missing file of an unsupported kind is reported as not
    // loadable, not as missing. scanDataList() sends dataset paths here only when they are
    // existing files, so the "does not exist" result concerns label maps.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return {};
    if (!IO::maybeLoadable(path, true))
        return makeError(Error::Code::InvalidInput, "This file is not loadable.");
    if (!info.isFile())
        return makeError(Error::Code::NotFound, "This file does not exist.");
    return {};
}

/// The row's text for a checked path.
QString checkMessage(const Utils::Expected<void, Error> &check)
{
    return check ? QStringLiteral("This file might be imported.")
                 : QString::fromStdString(check.error().message);
}

QString resolve(const QString &part, const QString &base)
{
    // Cleaned again after joining, so that one file listed in two spellings is one duplicate.
    const QString cleaned = QDir::cleanPath(part);
    // With the base "/data/lists", the part "../ct/a.nii" is joined to "/data/lists/../ct/a.nii"
    // and cleaned to "/data/ct/a.nii". An absolute part ignores the base.
    return QFileInfo(cleaned).isRelative() ? QDir::cleanPath(base + "/" + cleaned) : cleaned;
}

/// "" for one, else `plural`.
QString suffix(int count, const char *one, const char *plural)
{
    // `one` need not be empty: the report passes " has" and "s have" so that the verb agrees too,
    // giving "1 new dataset has been imported." and "3 new datasets have been imported." A count
    // of 0 would take the plural, but the callers test for more than zero first.
    return QString::fromLatin1(count == 1 ? one : plural);
}

}  // namespace

std::string tabToString(int tab)
{
    // Takes a plain int, so a number outside the enum is allowed and yields an empty name.
    switch (tab) {
    case ProjectTab:
        return "project";
    case DataListTab:
        return "dataList";
    case DicomTab:
        return "dicom";
    case FilesTab:
        return "files";
    default:
        return {};
    }
}

DataListScan scanDataList(const QString &listFile, Progress *progress)
{
    DataListScan scan;
    if (listFile.isEmpty())
        return scan;
    const QString base = QFileInfo(listFile).absolutePath();
    QFile file(listFile);
    // A named pipe would block the open; only a regular file is read.
    if (!QFileInfo(listFile).isFile() || !file.open(QIODevice::ReadOnly))
        return scan;
    // Set before any line is read, which lets the caller tell an empty list from one that could
    // not be opened.
    scan.opened = true;
    const QList<QByteArray> lines = file.readAll().split('\n');

    Progress::Task task(progress, int(lines.size()), "Scanning data list...");
    QSet<QString> accepted;
    for (const QByteArray &bytes : lines) {
        // Counted before the empty-line test, so that skipped lines also move the progress towards
        // the total of lines.size().
        task.incrementStep();
        if (task.wasCanceled())
            break;
        // A newline at the end of the file produces one of these: "a\nb\n" splits into "a", "b"
        // and an empty third element.
        if (bytes.isEmpty())
            continue;
        // Empty parts are kept, so "a.nii;" has two parts and simply names no label map, while
        // "a.nii;b.nii;" has three and ends the scan.
        const QStringList parts = QString::fromUtf8(bytes).split(';', Qt::KeepEmptyParts);
        if (parts.size() > 2) {
            // The rows of the earlier lines stay for display; only the containers that feed the
            // import are emptied.
            scan.tooManyPaths = true;
            scan.dataPaths.clear();
            scan.labelPaths.clear();
            return scan;
        }
        DataListRow row;
        row.dataPath = resolve(parts[0], base);
        const QFileInfo info(row.dataPath);
        // Both directories and paths that do not exist take this branch, and a single DICOM file
        // found is enough to accept one.
        if (!info.isFile()) {
            row.dataAccepted = IO::countDicomFilesInDir(row.dataPath) >= 1;
            row.dataMessage = row.dataAccepted
                                  ? QStringLiteral("This directory might be imported.")
                                  : QStringLiteral("No Dicom files found in this directory");
        } else if (accepted.contains(row.dataPath)) {
            // `dataAccepted` keeps its default of false, which keeps the path from entering
            // `dataPaths` a second time. Only accepted files count as seen; a repeated rejected
            // file is checked again.
            row.dataMessage = QStringLiteral("This file is a duplicate.");
        } else {
            const auto check = checkFile(row.dataPath);
            row.dataAccepted = check.has_value();
            row.dataMessage = checkMessage(check);
        }
        if (row.dataAccepted) {
            scan.dataPaths.push_back(row.dataPath);
            accepted.insert(row.dataPath);
        }
        // For "a.nii;m1.nii" followed by "a.nii;m2.nii", with a.nii accepted the first time, the
        // second row shows m2.nii but the hash keeps m1.nii.
        if (parts.size() == 2 && !parts[1].isEmpty())
            row.labelPath = resolve(parts[1], base);
        // A rejected repeat of a path must not take the label map of the accepted line.
        if (row.dataAccepted || !scan.labelPaths.contains(row.dataPath))
            scan.labelPaths.insert(row.dataPath, row.labelPath);
        // The label check changes only the row's label fields and `foundLabelMap`; a rejected
        // label map does not take the dataset off the list.
        if (!row.labelPath.isEmpty()) {
            const auto check = checkFile(row.labelPath);
            row.labelAccepted = check.has_value();
            row.labelMessage = checkMessage(check);
            if (row.labelAccepted)
                scan.foundLabelMap = true;
        }
        scan.rows.push_back(std::move(row));
    }
    return scan;
}

QString importPreviewText(const ProjectMergeResult &preview)
{
    // Lines are collected first and joined at the end, so no stray newline appears whichever of
    // them are absent.
    QStringList lines;
    if (preview.newDatasets > 0)
        lines << QString("%1 new dataset%2 will be imported.")
                     .arg(preview.newDatasets)
                     .arg(suffix(preview.newDatasets, "", "s"));
    if (preview.labelDataUpdated > 0)
        lines << QString("The label data of %1 dataset%2 will be overwritten.")
                     .arg(preview.labelDataUpdated)
                     .arg(suffix(preview.labelDataUpdated, "", "s"));
    if (preview.tagTypesDiffer)
        lines << QStringLiteral(
            "The tags will not be copied, since the tag types of the two projects do not match.");
    if (preview.labelTypesDiffer)
        lines << QStringLiteral("The pixelwise annotations will not not be copied, since the "
                                "label types of the two projects do not match.");
    if (preview.annotationTypesDiffer)
        lines << QStringLiteral("The geometric annotation data will not be copied, since the "
                                "geometric annotation types of the two projects do not match.");
    return lines.join('\n');
}

QString importReportText(const ProjectMergeResult &result)
{
    QStringList lines;
    if (result.newDatasets > 0)
        lines << QString("%1 new dataset%2 been imported.")
                     .arg(result.newDatasets)
                     .arg(suffix(result.newDatasets, " has", "s have"));
    if (result.labelDataUpdated > 0)
        lines << QString("The label data of %1 existing dataset%2 been updated.")
                     .arg(result.labelDataUpdated)
                     .arg(suffix(result.labelDataUpdated, " has", "s have"));
    if (result.tagsUpdated > 0)
        lines << QString("The tags of %1 existing dataset%2 have been updated.")
                     .arg(result.tagsUpdated)
                     .arg(suffix(result.tagsUpdated, "", "s"));
    if (result.incompatibleDatasets > 0)
        lines << QString("%1 dataset%2 not been imported for compatibility reasons.")
                     .arg(result.incompatibleDatasets)
                     .arg(suffix(result.incompatibleDatasets, " has", "s have"));
    if (result.tagTypesDiffer)
        lines << QStringLiteral(
            "Tags were not copied because the tag types of the two projects did not match.");
    if (result.labelTypesDiffer)
        lines << QStringLiteral("Label data was not imported because the label types of the two "
                                "projects did not match.");
    if (result.annotationTypesDiffer)
        lines << QStringLiteral("Geometric annotation data was not imported because the geometric "
                                "annotation types of the two projects did not match.");
    return lines.isEmpty() ? QStringLiteral("No updates took place.") : lines.join('\n');
}

}  // namespace Quarvex::Import
