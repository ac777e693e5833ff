/*
 * Duplicates a local project into another folder, and makes a project's datasets own their image
 * data. A copy goes through the project model: the source's configuration is renamed and
 * optionally thinned out, the per-dataset folders are copied file by file, and the project is then
 * loaded from its new place and written there. The project file comes last, so a failure on the
 * way can leave copied files but no project.xml. Single files are copied through one replaceable
 * function shared by the whole process.
 */
#include "project_format/ProjectCopy.h"

#include "dataset/DataDescriptor.h"
#include "io/AtomicWrite.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Quarvex::ProjectHelpers {

namespace {

/// The folders of a project that hold per-dataset files, in copy order. "boundingboxes" and
/// "landmarks" only exist in projects upgraded from older formats.
const char *const kCopiedFolders[]
    = {"data",       "labels",     "boundingboxes", "landmarks", "geometricAnnotations",
       "thumbnails", "experiments"};

// Holds the process-wide replacement for the file copy. It is returned by reference, so
// setFileCopyFunction assigns to the very object copyFile reads.
FileCopyFunction &copyFunction()
{
    static FileCopyFunction function;
    return function;
}

bool copyFile(const QString &from, const QString &to)
{
    if (const FileCopyFunction &custom = copyFunction())
        return custom(from, to);
    return IO::atomicCopy(from, to);
}

/// Creates the destination or checks that it holds nothing but hidden entries.
void prepareDestination(const QString &destination)
{
    const QDir dir(destination);
    if (!dir.exists()) {
        if (!QDir().mkpath(destination))
            throw std::runtime_error("Could not create destination directory");
        return;
    }
    if (!dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        throw std::runtime_error("Destination directory " + destination.toStdString()
                                 + " is not empty");
}

/// Keeps only the dataset records of the subset in the "descriptors" block; records are
/// written in project order, so record i belongs to descriptor i.
void keepSubset(Properties &block, const Project &project, const std::set<QString> &datasets)
{
    Properties *list = block.subProperties("descriptors");
    if (!list)
        return;
    // Holds copies, since clearSubProperties below drops the records that pointers would lead to.
    std::vector<Properties> kept;
    const auto records = list->subProperties();
    const auto &descriptors = project.descriptors();
    for (std::size_t i = 0; i < records.size() && i < descriptors.size(); ++i) {
        if (datasets.count(descriptors[i]->identifier()) != 0)
            kept.push_back(*records[i].second);
    }
    list->clearSubProperties();
    // Survivors are renumbered without gaps: if records 0 and 2 of three are kept, they become "0"
    // and "1".
    for (std::size_t i = 0; i < kept.size(); ++i)
        list->addSubProperties(std::to_string(i))->copyFrom(kept[i]);
}

/// Copies one project folder with its sub-folders; returns the number of files that failed.
int copyFolder(const QString &from, const QString &to,
               const std::optional<std::set<QString>> &datasets)
{
    int failures = 0;
    if (!QDir().mkpath(to))
        QVX_LOG_ERROR("", "Could not create folder {}", to.toStdString());

    // Folders are made before any file is copied, so that a target's parent exists and empty
    // folders are kept too. Hidden ones are included because the file pass descends into them as
    // well.
    QDirIterator folders(from, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        const QString target = to + folder.mid(from.size());
        if (!QDir().mkpath(target))
            QVX_LOG_ERROR("", "Could not create folder {}", target.toStdString());
    }

    QDirIterator files(from, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // The file name up to its first dot is matched against the identifiers, so "17.nii.gz"
        // belongs to dataset "17". Files that match none are skipped without counting as failures.
        if (datasets && datasets->count(QFileInfo(file).baseName()) == 0)
            continue;
        const QString target = to + file.mid(from.size());
        if (!copyFile(file, target)) {
            QVX_LOG_ERROR("", "Could not copy {} to {}", file.toStdString(), target.toStdString());
            ++failures;
        }
    }
    return failures;
}

}  // namespace

std::unique_ptr<Project> copyLocalProject(const QString &source, const QString &destination,
                                          const std::optional<std::set<QString>> &datasets)
{
    prepareDestination(destination);

    // Only a current-version file gets past readProjectDB; an older project must be migrated
    // before it can be copied.
    const ProjectDB db = readProjectDB(readRootProperties(source));
    const std::unique_ptr<Project> original = Project::loadLocalProject(source, db.project, true);
    if (!original)
        throw std::runtime_error("Unknown error");

    // The name and the subset are changed in this block only; the loaded original keeps its own.
    Properties block("project");
    original->configuration(&block);
    block.setParam("name", (original->settings().name + " (copy)").toStdString());
    if (datasets)
        keepSubset(block, *original, *datasets);

    int failures = 0;
    for (const char *name : kCopiedFolders) {
        const QString from = source + "/" + name;
        // Folders the source lacks are skipped. Anything outside the list, such as the source's
        // lock file, stays behind.
        if (QFileInfo(from).isDir())
            failures += copyFolder(from, destination + "/" + name, datasets);
    }
    if (failures > 0)
        throw std::runtime_error(fmt::format("Could not copy {} files of the project", failures));

    // Opened from its new folder, so that its layer records see the copied files.
    std::unique_ptr<Project> copy = Project::loadLocalProject(destination, block, true);
    if (!copy)
        throw std::runtime_error("Unknown error");

    // The project block is taken from the reloaded copy rather than from `block`; the version and
    // the user-interface settings come straight from the source file.
    ProjectDB written;
    written.version = db.version;
    copy->configuration(&written.project);
    written.uiSettings.copyFrom(db.uiSettings);
    if (!writeProjectDB(destination, std::move(written)))
        throw std::runtime_error("Critical error during project copy");
    return copy;
}

void makeDataOwned(Project &project, Progress *progress, const InformFunction &inform)
{
    if (project.type() == Project::Type::Remote)
        return;
    const auto &descriptors = project.descriptors();
    Progress::Task task(progress, int(descriptors.size()), "Copying datasets...");
    bool failed = false;
    for (const auto &descriptor : descriptors) {
        // Counted before the attempt, so failed datasets advance the progress too.
        task.incrementStep();
        if (descriptor->makeOwning())
            continue;
        QVX_LOG_ERROR("", "Error during loading of data {} with index {}",
                      descriptor->absoluteDataSourcePath().string(),
                      descriptor->dataSource().imageIndex);
        // Remembered instead of thrown, so the remaining datasets are still tried; those already
        // made owning are not reverted.
        failed = true;
    }
    if (failed)
        throw std::runtime_error("Not all datasets could be copied");
    if (inform)
        inform(QObject::tr("Copy project"), QObject::tr("Project was successfully copied."));
}

void setFileCopyFunction(FileCopyFunction copy)
{
    // An empty function makes copyFile fall back to IO::atomicCopy.
    copyFunction() = std::move(copy);
}

}  // namespace Quarvex::ProjectHelpers
