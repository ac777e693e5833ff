// Upgrade steps of the project file that add series UIDs, geometric-annotation layers and data
// sources.
#include "common/QFormat.h"
#include "dataset/DataSource.h"
#include "project/IdentifierCheck.h"
#include "project_format/MigrationJournal.h"
#include "project_format/MigrationSteps.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <Eigen/Core>

#include <algorithm>
#include <memory>
#include <set>

namespace Quarvex::ProjectHelpers::Migration {

namespace {

/// The progress task of a step that visits every dataset record; none without a progress.
std::unique_ptr<Progress::Task> recordsTask(const StepContext &context, size_t records,
                                            const char *title)
{
    // Callers test the returned pointer before they report a step, so a null result simply means
    // no progress display.
    if (!context.progress)
        return nullptr;
    return context.progress->addTask(int(records), title);
}

/// The keys every dataset record of versions 18 to 21 carries.
struct DatasetLocation
{
    QString originalDataPath;
    QString subFileId;
    bool ownCopy = false;
};

// Reads the three keys together and throws when one is missing, so callers can use the result
// without further checks. An empty text passes, as textParam gives nullopt just for a missing key
// or a list.
DatasetLocation readLocation(const Properties &record)
{
    DatasetLocation location;
    const std::optional<QString> path = textParam(record, "originalDataPath");
    if (!path)
        fail("Couldn't read originalDataPath from descriptor");
    const std::optional<QString> subFileId = textParam(record, "subFileId");
    if (!subFileId)
        fail("Couldn't read subFileId from descriptor");
    if (!record.param("ownCopy", location.ownCopy))
        fail("Couldn't read ownCopy from descriptor");
    location.originalDataPath = *path;
    location.subFileId = *subFileId;
    return location;
}

/// Where a linked image lies: an absolute path as it is, a relative one below the project folder.
QString imageLocation(const QString &folder, const QString &originalDataPath)
{
    if (QDir::isAbsolutePath(originalDataPath))
        return QDir::cleanPath(originalDataPath);
    // With folder "/p/proj", "../img/a.dcm" becomes "/p/img/a.dcm".
    return QDir::cleanPath(folder + "/" + originalDataPath);
}

/// The decimal number at the start of `text`; nullopt when there is none or it does not fit.
std::optional<uint64_t> leadingNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    int end = 0;
    // isDigit also accepts digits of other scripts, so the code point is limited to ASCII. "12;x"
    // gives 12, while "-3" stops at once and gives nullopt.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    if (end == 0)
        return std::nullopt;
    bool ok = false;
    const qulonglong value = trimmed.left(end).toULongLong(&ok);
    // The text holds nothing but digits here, so the conversion fails when the number exceeds 64
    // bits.
    if (!ok)
        return std::nullopt;
    return uint64_t(value);
}

/// Copies everything below `source` into `target`, replacing files of the same name.
bool copyFolderContent(MigrationJournal &journal, const QString &source, const QString &target)
{
    const QDir from(source);
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The whole tree is listed before anything is written. Folders and files are kept apart
    // because a file can be copied only once its folder exists.
    std::vector<QString> files;
    std::vector<QString> folders;
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            folders.push_back(from.relativeFilePath(path));
        else
            files.push_back(from.relativeFilePath(path));
    }
    // Parents before children: a shorter path can only be a parent.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() < b.size(); });
    // The journal creates one level at a time and needs the parent to exist: "a" has to come
    // before "a/b".
    for (const QString &folder : folders) {
        if (!journal.createDirectory(target + "/" + folder))
            return false;
    }
    for (const QString &file : files) {
        const QString destination = target + "/" + file;
        // copyFile refuses an existing target, so that case goes through overwriteFile, which
        // keeps the replaced bytes for the undo. A failure ends the copy halfway; what was done
        // until then is remembered in the journal.
        const bool copied = QFileInfo::exists(destination)
                                ? journal.overwriteFile(source + "/" + file, destination)
                                : journal.copyFile(source + "/" + file, destination);
        if (!copied)
            return false;
    }
    return true;
}

// Replaces the two old action names in a semicolon-separated list by the new one, which goes to
// the end and is added only when the project has layers. With layers, "Landmarks;Zoom;Bounding
// Boxes" becomes "Zoom;Geometric Annotations"; without, it becomes "Zoom". Empty items are dropped
// on the way.
QString migrateActionList(const QString &actions, bool haveLayers)
{
    QStringList items = actions.split(';', Qt::SkipEmptyParts);
    items.removeAll(QStringLiteral("Landmarks"));
    items.removeAll(QStringLiteral("Bounding Boxes"));
    if (haveLayers)
        items.append(QStringLiteral("Geometric Annotations"));
    return items.join(';');
}

// Ties an old layer list in the tree to its folder below the project folder and to the kind number
// that its types get in the merged list.
struct OldLayerList
{
    const char *key;
    const char *folder;
    int kind;
};

// The order matters for the result: landmark layers are numbered before bounding box layers in the
// merged list.
const OldLayerList kOldLayerLists[] = {
    {"landmarkLayers", "landmarks", 0},
    {"boundingBoxLayers", "boundingboxes", 1},
};

// Rewrites one annotation file in place so that both old shapes use a "points" list: a landmark
// has one point, a box has two, top left before bottom right. The file is saved after its last
// record has converted, so a record of unknown shape throws and leaves this file as it was.
void rewriteAnnotationFile(MigrationJournal &journal, const QString &path)
{
    std::optional<Properties> tree = PropertiesIO::loadFromXML(path.toStdString());
    if (!tree)
        fail(fmt::format("Could not open {} as Properties.", path));
    for (auto &[name, annotation] : tree->subProperties()) {
        Eigen::Vector3d world;
        Eigen::Vector3d topLeft;
        Eigen::Vector3d bottomRight;
        if (annotation->param("world", world)) {
            annotation->removeParam("world");
            annotation->setParam("points", std::vector<Eigen::Vector3d>{world});
        } else if (annotation->param("topLeft", topLeft)
                   && annotation->param("bottomRight", bottomRight)) {
            annotation->removeParam("topLeft");
            annotation->removeParam("bottomRight");
            annotation->setParam("points", std::vector<Eigen::Vector3d>{topLeft, bottomRight});
        } else {
            fail(fmt::format(
                "Properties at {} contains neither 'world' nor 'topLeft' & 'bottomRight' "
                "parameters",
                path));
        }
    }
    if (!journal.saveProperties(path, *tree))
        fail(fmt::format("Could not save updated properties to {}", path));
}

}  // namespace

// Adds "seriesInstanceUID" to each dataset record, taken from the sub-file id where that names a
// series and from the image itself otherwise. An image that cannot be read is logged and gets an
// empty UID, so the project still upgrades when linked images are out of reach. Missing record
// keys do throw.
Properties V18toV19(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 19);
    Properties &descriptors = requireDescriptors(requireProject(result));
    const auto records = descriptors.subProperties();
    const auto task = recordsTask(context, records.size(), "Upgrading from v18 to v19");

    static const QString kSeriesPrefix = QStringLiteral("DICOM_SERIES_UID=");
    for (auto &[name, record] : records) {
        const std::optional<QString> identifier = textParam(*record, "identifier");
        if (!identifier)
            fail("Couldn't read identifier from descriptor");
        // The identifier becomes part of a file path below, so it is checked first.
        Utils::requireSafeIdentifier(*identifier);
        const DatasetLocation location = readLocation(*record);

        std::string uid;
        // The UID is the text after the prefix: "DICOM_SERIES_UID=1.2.3" gives "1.2.3" without
        // opening a file.
        if (location.subFileId.startsWith(kSeriesPrefix)) {
            uid = location.subFileId.mid(kSeriesPrefix.size()).toStdString();
        } else {
            QString path;
            QString subFileId;
            // An own copy is found by identifier in the project's data folder and is read without
            // a sub-file id, since that id belongs to the original image. A linked image needs
            // both its path and its sub-file id.
            if (location.ownCopy) {
                path = context.folder + "/data/" + *identifier + ".qvf";
            } else {
                path = imageLocation(context.folder, location.originalDataPath);
                subFileId = location.subFileId;
            }
            std::optional<MigrationImageInfo> image;
            // The hook is optional. Without it the image counts as unreadable and the error below
            // is logged.
            if (context.hooks.readImage)
                image = context.hooks.readImage(path, subFileId);
            if (image)
                uid = image->seriesInstanceUID;
            else
                QVX_LOG_ERROR("", "Couldn't open dataset {}, migration might be incomplete", path);
        }
        record->setParam("seriesInstanceUID", uid);
        if (task)
            task->incrementStep();
    }
    return result;
}

// Merges the landmark and bounding box layers into one list and their files into one folder. The
// order of the stages matters: ids are checked before files are copied, the lists are merged, the
// annotation files are rewritten in the new folder, and last the actions and project type are
// adapted. The old folders are copied rather than moved, so their files stay. A failure throws,
// with the file changes so far remembered in the journal.
Properties V20toV21(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 21);
    Properties &project = requireProject(result);
    MigrationJournal &journal = *context.journal;
    Properties &layers = *project.getOrAddSubProperties("geometricAnnotationLayers");

    // A folder that exists already is fine, as createDirectory reports success for it.
    const QString annotationFolder = context.folder + "/geometricAnnotations";
    if (!journal.createDirectory(annotationFolder))
        fail(fmt::format("Could not create {}", annotationFolder));

    // Both lists feed one folder, named by layer id: the ids must be unique and usable as a
    // folder name before anything moves.
    std::set<std::string> ids;
    for (const OldLayerList &list : kOldLayerLists) {
        const Properties *old = project.subProperties(list.key);
        if (!old)
            continue;
        for (const auto &[name, layer] : old->subProperties()) {
            std::string id;
            if (!layer->param("id", id))
                fail(fmt::format("There is a {} which does not have a 'id' field. Please assign "
                                 "a random ID to all layers in the project.xml.",
                                 list.key));
            Utils::requireSafeIdentifier(QString::fromStdString(id));
            // The set is shared by both lists, so a landmark layer and a box layer with the same
            // id clash as well. Their files would otherwise end up in the same sub-folder.
            if (!ids.insert(id).second)
                fail(fmt::format(
                    "There are two layers with the same id of {}. Please assign a new random ID "
                    "to the affected layers in the project.xml. Also rename the corresponding "
                    "folder in the 'landmarks' and 'boundingboxes' folders in the project "
                    "directory",
                    id));
        }
    }

    // The second pass changes tree and folder. A list that is absent from the tree is skipped
    // together with its folder on disk.
    for (const OldLayerList &list : kOldLayerLists) {
        Properties *old = project.subProperties(list.key);
        if (!old)
            continue;
        for (const auto &[name, layer] : old->subProperties()) {
            QVX_LOG_DEBUG("", "Migrating {} {}", list.key,
                          layer->param<std::string>("id", "MISSING ID"));
            // The next free number is the current size, so numbering runs on across both lists:
            // two landmark layers become "0" and "1", and the first box layer becomes "2".
            const size_t number = layers.subProperties().size();
            Properties &copy = *layers.addSubProperties(std::to_string(number));
            copy.copyFrom(*layer);
            // The kind is stored on the types inside the layer, not on the layer itself.
            for (auto &[typeName, type] : copy.subProperties())
                type->setParam("kind", list.kind);
        }
        const QString oldFolder = context.folder + "/" + list.folder;
        // A missing old folder is no error, since a project may have layers but no annotations
        // yet. A folder that exists but cannot be copied ends the upgrade.
        if (QFileInfo(oldFolder).isDir()
            && !copyFolderContent(journal, oldFolder, annotationFolder))
            fail(fmt::format("Could not copy {} to {}", oldFolder, annotationFolder));
        project.removeSubProperties(old);
    }

    // Rewriting comes after the copying, so the changes land in the copies and the files in the
    // old folders keep their format. Only .txt files directly inside a layer folder are touched.
    const QDir annotations(annotationFolder);
    for (const QString &layerFolder :
         annotations.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(annotations.filePath(layerFolder));
        for (const QString &file :
             dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
            rewriteAnnotationFile(journal, dir.filePath(file));
    }

    project.removeParam("activeLandmarks");
    project.removeParam("activeBoundingBoxes");
    // Read after both lists are merged, because the action lists and the project type depend on
    // whether a layer exists at all.
    const bool haveLayers = !layers.subProperties().empty();
    // A missing action list is not created, and one stored as a list instead of text stays as it
    // is.
    if (const std::optional<QString> actions = textParam(project, "enabledActions"))
        project.setParam("enabledActions", migrateActionList(*actions, haveLayers).toStdString());
    if (Properties *ui = result.subProperties("uiSettings")) {
        if (Properties *annotation = ui->subProperties("annotation")) {
            if (const std::optional<QString> actions = textParam(*annotation, "allowedActions"))
                annotation->setParam("allowedActions",
                                     migrateActionList(*actions, haveLayers).toStdString());
        }
    }

    if (haveLayers) {
        project.setParam("activeGeometricAnnotations", 0);
        int32_t projectType = 0;
        if (!project.param("projectType", projectType))
            fail("Project is missing 'projectType'");
        // Clears the bits 4 and 8 and sets 16, leaving the other bits: 4 becomes 16, and 9 (8 + 1)
        // becomes 17. Without layers the type is not changed.
        projectType = (projectType & ~(4 | 8)) | 16;
        project.setParam("projectType", projectType);
    }
    return result;
}

// Replaces "ownCopy" and "subFileId" of each dataset by a "dataSource" record that says where the
// data lies and which loader reads it. The cases below are tried in order, and the first match
// decides: own copy, DICOM series or folder, remote address, then whatever loader the hook offers.
Properties V21toV22(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 22);
    Properties &descriptors = requireDescriptors(requireProject(result));
    const auto records = descriptors.subProperties();
    const auto task = recordsTask(context, records.size(), "Upgrading from v21 to v22");

    for (auto &[name, record] : records) {
        const DatasetLocation location = readLocation(*record);
        const QString &subFileId = location.subFileId;

        uint64_t imageIndex = 0;
        // "INDEX=" has six characters, so "INDEX=3" gives 3. Without that prefix the index stays
        // 0; with it but without a readable number, the index is 0 as well and an error is logged.
        if (subFileId.startsWith(QLatin1String("INDEX="))) {
            if (const std::optional<uint64_t> index = leadingNumber(subFileId.mid(6)))
                imageIndex = *index;
            else
                QVX_LOG_ERROR("", "Could not extract index from {}. Assuming 0", subFileId);
        }
        const bool dicomSeries = subFileId.contains(QLatin1String("DICOM_SERIES_UID"));
        // 17 is the length of "DICOM_SERIES_UID=" with its equals sign, so what remains is the
        // UID.
        const QString uid = dicomSeries ? subFileId.mid(17) : QString();

        DataSource source;
        source.path = location.originalDataPath.toStdString();
        source.imageIndex = imageIndex;
        // The resolved path serves just to look at the disk and to ask for loaders. The source
        // keeps the path as the project stores it, so a relative path stays relative.
        const QString tested = imageLocation(context.folder, location.originalDataPath);
        const QFileInfo testedInfo(tested);
        const QString &original = location.originalDataPath;
        // An own copy needs nothing from the original location, so the source built above is
        // replaced as a whole, its path emptied and its index set back to 0.
        if (location.ownCopy) {
            source = DataSource::ownedFileSource();
            source.path.clear();
            source.loader = "IO.QuarvexFileIo";
            source.imageIndex = 0;
        } else if (dicomSeries || testedInfo.isDir()) {
            // A series may be recorded with a single file as its path, which takes the file
            // loader. Otherwise the folder loader is used and told to search sub-folders; this
            // also applies when the path does not exist at present.
            if (testedInfo.isFile()) {
                source.loader = "DICOM.DicomIOAlgorithmFile";
            } else {
                source.loader = "DICOM.DicomIOAlgorithmFolder";
                source.options.setParam("recursive", true);
            }
            // A plain folder without a series id gets no UID option.
            if (!uid.isEmpty())
                source.options.setParam("seriesInstanceUID", uid.toStdString());
        } else if (original.size() > 3
                   && (original.startsWith(QLatin1String("http"))
                       || original.startsWith(QLatin1String("pacs")))) {
            source.loader = "DICOM.DicomIOAlgorithmFile";
        } else {
            std::vector<std::string> loaders;
            if (context.hooks.findLoaders)
                loaders = context.hooks.findLoaders(tested);
            // The first loader offered is taken. With no hook or no match the loader stays unset,
            // which is not an error: the warning says what follows from it.
            if (!loaders.empty())
                source.loader = loaders.front();
            else
                QVX_LOG_WARN("",
                             "Could not determine a loader for {}. A loader will be determined "
                             "automatically everytime the data is loaded.",
                             original);
        }

        // Both keys have been read into the location by now, so they can go. "originalDataPath"
        // stays in the record.
        record->removeParam("ownCopy");
        record->removeParam("subFileId");
        source.configuration(*record->addSubProperties("dataSource"));
        if (task)
            task->incrementStep();
    }
    return result;
}

}  // namespace Quarvex::ProjectHelpers::Migration
