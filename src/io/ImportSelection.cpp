#include "io/ImportSelection.h"

#include "io/ImageFormats.h"

#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomUtils.h>

#include <QDir>
#include <QFileInfo>

#include <map>
#include <optional>

namespace Quarvex::Import {

namespace {

bool isDicomFile(const QFileInfo &file)
{
    return file.suffix().compare(QLatin1String("dcm"), Qt::CaseInsensitive) == 0
           || (!IO::maybeLoadable(file.filePath(), true)
               && Dicom::Utils::hasDicomHeader(file.filePath().toStdString()));
}

QString lowerSuffix(const QFileInfo &file)
{
    return file.suffix().toLower();
}

/// Walks a folder tree (sorted, no hidden entries, no links): the loadable files and the folders
/// that hold DICOM files, in that walk's order.
void collectFolder(const QString &folder, const std::set<QString> &excluded,
                   std::vector<Entry> &entries)
{
    const QDir dir(folder);
    const QDir::Filters common = QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable;
    bool holdsDicom = false;
    std::vector<Entry> files;
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | common, QDir::Name)) {
        if (excluded.count(lowerSuffix(file)))
            continue;
        if (isDicomFile(file)) {
            holdsDicom = true;
        } else if (IO::maybeLoadable(file.filePath(), false)) {
            Entry entry;
            entry.path = file.filePath();
            files.push_back(std::move(entry));
        }
    }
    if (holdsDicom) {
        Entry series;
        series.path = dir.path();
        series.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
        entries.push_back(std::move(series));
    }
    for (Entry &entry : files)
        entries.push_back(std::move(entry));
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | common, QDir::Name))
        collectFolder(sub.filePath(), excluded, entries);
}

/// The name of the image a label file belongs to (its folder and name without extension and
/// label suffix), or nothing for a file whose name carries no label suffix.
std::optional<QString> imageStemOfLabelFile(const QString &path)
{
    // DICOM segmentations find their image through the instances they reference.
    if (QFileInfo(path).suffix().compare(QLatin1String("dcm"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QString stem = IO::stripKnownExtension(path);
    const QString name = QFileInfo(stem).fileName();
    for (const QString &suffix : labelFileSuffixes())
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            return stem.left(stem.size() - suffix.size());
    return std::nullopt;
}

}  // namespace

const QStringList &labelFileSuffixes()
{
    static const QStringList suffixes{QStringLiteral("_label"), QStringLiteral("_labels"),
                                      QStringLiteral("_seg"), QStringLiteral("_segmentation")};
    return suffixes;
}

std::vector<Entry> entriesForSelection(const std::vector<QString> &paths,
                                       const std::set<QString> &excludedExtensions)
{
    std::vector<Entry> entries;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            collectFolder(QDir::cleanPath(info.absoluteFilePath()), excludedExtensions, entries);
        } else {
            Entry entry;
            entry.path = path;
            entries.push_back(std::move(entry));
        }
    }

    // Label files go to the image of their name; an image is found by its path without
    // extension, in the same folder.
    std::map<QString, std::size_t> images;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].ioAlgorithmId.empty() && !imageStemOfLabelFile(entries[i].path))
            images.emplace(IO::stripKnownExtension(QDir::cleanPath(entries[i].path)), i);
    std::vector<bool> isLabelFile(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ioAlgorithmId.empty())
            continue;
        const auto stem = imageStemOfLabelFile(QDir::cleanPath(entries[i].path));
        if (!stem)
            continue;
        const auto image = images.find(*stem);
        if (image == images.end() || !entries[image->second].labelMapPath.isEmpty())
            continue;
        entries[image->second].labelMapPath = entries[i].path;
        isLabelFile[i] = true;
    }
    std::vector<Entry> result;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!isLabelFile[i])
            result.push_back(std::move(entries[i]));
    return result;
}

}  // namespace Quarvex::Import
