// Upgrade steps of the project file from version 0 to version 7.
#include "common/QFormat.h"
#include "common/Utils.h"
#include "project/IdentifierCheck.h"
#include "project_format/MigrationJournal.h"
#include "project_format/MigrationSteps.h"

#include <Quarvex/Core/Log.h>

#include <QDir>
#include <QFileInfo>

namespace Quarvex::ProjectHelpers::Migration {

namespace {

// Takes the message from the caller, so that the user reads what was being looked for instead of a
// record name.
Properties &requireRecord(Properties &parent, const char *name, const char *message)
{
    Properties *record = parent.subProperties(name);
    if (!record)
        fail(message);
    return *record;
}

// Returns the text or throws the caller's message. A key that holds a list counts as missing,
// while an empty text is accepted.
QString requireText(const Properties &record, const char *key, const char *message)
{
    const std::optional<QString> text = textParam(record, key);
    if (!text)
        fail(message);
    return *text;
}

/// A path of the old format: relative to the project folder or absolute.
QString resolveInFolder(const QString &folder, const QString &path)
{
    // "labels/a.qvf" in the project "/p" becomes "/p/labels/a.qvf". An absolute path is returned
    // unchanged.
    if (QDir::isRelativePath(path))
        return QDir::cleanPath(folder + "/" + path);
    return path;
}

/// A file the old format named is given its fixed place. One outside the project folder may be
/// any file of the user's and is only copied.
struct FileMove
{
    QString from;
    QString to;
};

// Values carried over from version 0 as text. They are optional there: one that is missing is
// written as an empty text, so the new record has the key either way.
const char *const kCopiedTextValues[] = {
    "importTime",
    "latestEditTime",
    "width",
    "height",
    "slices",
    "images",
    "channels",
    "type",
    "spacing",
    "shift",
    "scale",
    "window2d",
    "level2d",
    "window3d",
    "level3d",
    "labelFileTimestamp",
    "labelThumbnailFileTimestamp",
};

}  // namespace

// Builds the "project" and "uiSettings" records from the old "Project" record and gives each
// dataset a new identifier, which also names its label and thumbnail files. File moves are
// collected during the conversion and carried out at the end, so an exception in between leaves
// the folder untouched.
Properties V0toV1(const Properties &root, StepContext &context)
{
    const QString &folder = context.folder;
    const Properties *old = root.subProperties("Project");
    if (!old)
        fail("Missing top-level Project proprety");

    // The old record is read from the given root, while the new records are added to the copy.
    Properties result = copyWithVersion(root, 1);
    Properties &project = *result.addSubProperties("project");
    project.setParam("name", old->param<std::string>("name", "DefaultName"));
    project.setParam("projectType", old->param<int32_t>("projectType", 1));
    project.setParam("dataType", old->param<int32_t>("dataType", 0));

    const Properties *tags = old->subProperties("availableTags");
    if (!tags)
        fail("Couldn't read available tags");
    project.addSubProperties("availableTags")->copyFrom(*tags);
    const Properties *labels = old->subProperties("availableLabels");
    if (!labels)
        fail("Couldn't read available labels");
    project.addSubProperties("availableLabels")->copyFrom(*labels);

    const Properties *oldDescriptors = old->subProperties("descriptors");
    if (!oldDescriptors)
        fail("Couldn't read descriptors");
    Properties &descriptors = *project.addSubProperties("descriptors");

    std::vector<FileMove> moves;
    // Records are numbered from 0 without gaps, so the first missing number ends the list.
    for (int i = 0;; ++i) {
        const std::string number = std::to_string(i);
        const Properties *oldRecord = oldDescriptors->subProperties(number);
        if (!oldRecord)
            break;
        Properties &record = *descriptors.addSubProperties(number);
        // These four values are required; a record without one of them stops the upgrade, unlike
        // the optional ones below.
        if (!copyParamText(*oldRecord, record, "dataName"))
            fail("Couldn't read dataName from descriptor");
        if (!copyParamText(*oldRecord, record, "dataDir"))
            fail("Couldn't read dataDir from descriptor");
        if (!copyParamText(*oldRecord, record, "comments"))
            fail("Couldn't read comments from descriptor");
        if (!copyParamText(*oldRecord, record, "tags"))
            fail("Couldn't read tags from descriptor");
        const QString identifier = Utils::generateUniqueID();
        record.setParam("identifier", identifier.toStdString());
        for (const char *key : kCopiedTextValues) {
            if (!copyParamText(*oldRecord, record, key))
                record.setParam(key, std::string());
        }

        // The label path is required in the record, although the file it names may be missing. The
        // two thumbnail paths may be absent altogether, and then no move is planned for them.
        const std::optional<QString> labelPath = textParam(*oldRecord, "labelDataPath");
        if (!labelPath)
            fail("Couldn't read labelDataPath");
        moves.push_back(
            {resolveInFolder(folder, *labelPath), folder + "/labels/" + identifier + ".qvf"});
        if (const std::optional<QString> path = textParam(*oldRecord, "thumbnailPath"))
            moves.push_back({resolveInFolder(folder, *path),
                             folder + "/thumbnails/data/" + identifier + ".png"});
        if (const std::optional<QString> path = textParam(*oldRecord, "labelDataThumbnailPath"))
            moves.push_back({resolveInFolder(folder, *path),
                             folder + "/thumbnails/labels/" + identifier + ".png"});
    }

    Properties &ui = *result.addSubProperties("uiSettings");
    // A settings record the old project lacks is skipped, not created empty.
    for (const char *name : {"export", "annotation", "database", "experiments"}) {
        if (const Properties *record = old->subProperties(name))
            ui.addSubProperties(name)->copyFrom(*record);
    }

    // The tree converted without error; only now does the folder change. Failures are not
    // errors: an old project may well lack thumbnails or label files.
    MigrationJournal &journal = *context.journal;
    // Parents come first, because createDirectory makes a single level: "/thumbnails" has to exist
    // before "/thumbnails/data".
    journal.createDirectory(folder);
    for (const char *sub : {"/labels", "/thumbnails", "/thumbnails/data", "/thumbnails/labels"})
        journal.createDirectory(folder + sub);
    for (const FileMove &move : moves)
        journal.moveInsideOrCopy(folder, move.from, move.to);
    return result;
}

// Gives each label an index and a colour by its position in the list. The index starts at 1 and
// matches the place in the colour table, so entry 0 of the table is not given to a label: the
// first label gets index 1 and colour 1.
Properties V1toV2(const Properties &root)
{
    Properties result = copyWithVersion(root, 2);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties &labels
        = requireRecord(project, "availableLabels", "Couldn't read available labels");
    const std::vector<Properties *> records = numberedRecords(labels);
    const auto &colors = Utils::colors();
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i]->hasParam("name"))
            fail("Couldn't read label name");
        // Label values are 8-bit: a list beyond the colour table is outside the format.
        if (i + 1 >= colors.size())
            fail("Too many labels");
        records[i]->setParam("index", uint64_t(i + 1));
        records[i]->setParam("color", colors[i + 1]);
    }
    return result;
}

// Splits off the part of "dataName" that says what to read inside the data and stores it as
// "subFileId". The key is written for each record, with an empty text when neither case applies,
// because V3toV4 and V6toV7 throw when it is missing.
Properties V2toV3(const Properties &root)
{
    Properties result = copyWithVersion(root, 3);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties &descriptors = requireRecord(project, "descriptors", "Couldn't read descriptors");
    static const QString kSeries = QStringLiteral("DICOM_SERIES=");
    for (Properties *record : numberedRecords(descriptors)) {
        const QString dataName
            = requireText(*record, "dataName", "Couldn't read dataName from descriptor");
        QString subFileId;
        // For a series the old name held the UID and "dataDir" the full path, which is now split
        // at its last slash. "DICOM_SERIES=1.2.3" with "/img/ct" becomes sub-file id
        // "DICOM_SERIES_UID=1.2.3", name "ct" and folder "/img".
        if (dataName.startsWith(kSeries)) {
            const QString dataDir
                = requireText(*record, "dataDir", "Couldn't read dataDir from descriptor");
            subFileId = "DICOM_SERIES_UID=" + dataName.mid(kSeries.size());
            // Without a slash the position is -1: the name takes the whole text, from character 0,
            // and the folder becomes empty.
            const int slash = dataDir.lastIndexOf('/');
            record->setParam("dataName", dataDir.mid(slash + 1).toStdString());
            record->setParam("dataDir",
                             (slash < 0 ? QString() : dataDir.left(slash)).toStdString());
        } else if (dataName.endsWith(QLatin1String(".qvf"))) {
            subFileId = QStringLiteral("INDEX=0");
        }
        record->setParam("subFileId", subFileId.toStdString());
    }
    return result;
}

// Adds "topDown" and "byteSize" to each dataset record by reading the image through the hook. An
// image that cannot be read is logged and gets false and 0, so the upgrade goes on; a missing
// record key or a bad identifier ends it.
Properties V3toV4(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 4);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties &descriptors = requireRecord(project, "descriptors", "Couldn't read descriptors");
    for (Properties *record : numberedRecords(descriptors)) {
        const QString identifier
            = requireText(*record, "identifier", "Couldn't read identifier from descriptor");
        // Checked before the identifier is used as a file name below the data folder.
        Utils::requireSafeIdentifier(identifier);
        const QString dataName
            = requireText(*record, "dataName", "Couldn't read dataName from descriptor");
        const QString dataDir
            = requireText(*record, "dataDir", "Couldn't read dataDir from descriptor");
        const QString subFileId
            = requireText(*record, "subFileId", "Couldn't read subFileId from descriptor");
        // No earlier step writes ownCopy: a project that started at version 0 links its images.
        bool ownCopy = false;
        // The value is written out because later steps need it: from version 18 on, readLocation
        // throws when "ownCopy" is missing.
        if (!record->param("ownCopy", ownCopy))
            record->setParam("ownCopy", false);

        // An own copy is named by its identifier, not by its old data name, and is read without a
        // sub-file id. A linked image is looked up at its recorded place, relative to the project
        // folder if need be.
        const QString path = ownCopy ? context.folder + "/data/" + identifier + ".qvf"
                                     : resolveInFolder(context.folder, dataDir) + "/" + dataName;
        std::optional<MigrationImageInfo> image;
        if (context.hooks.readImage)
            image = context.hooks.readImage(path, ownCopy ? QString() : subFileId);
        bool topDown = false;
        uint64_t byteSize = 0;
        if (!image) {
            QVX_LOG_ERROR("", "Couldn't open dataset {}, migration might be incomplete", path);
        } else {
            // An image can be readable and still not state its row order, so this case has its own
            // warning and the byte size is taken all the same.
            if (image->topDown)
                topDown = *image->topDown;
            else
                QVX_LOG_WARN(
                    "", "Missing topDown parameter in {}, using vintage default value of false",
                    path);
            byteSize = image->byteSize;
        }
        record->setParam("topDown", topDown);
        record->setParam("byteSize", byteSize);
    }
    return result;
}

// Moves the experiments from the user interface settings to the project. The project gets an
// "experiments" record even when there is nothing to move.
Properties V4toV5(const Properties &root)
{
    Properties result = copyWithVersion(root, 5);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties &ui = requireRecord(result, "uiSettings", "Couldn't read ui settings");
    // Projects that never ran an experiment have none to move.
    Properties *experiments = project.addSubProperties("experiments");
    if (Properties *old = ui.subProperties("experiments")) {
        experiments->copyFrom(*old);
        ui.removeSubProperties(old);
    }
    return result;
}

// Marks the accuracy of each stored experiment result as -1.0, a value outside the range of a real
// accuracy. Without experiments nothing but the version changes.
Properties V5toV6(const Properties &root)
{
    Properties result = copyWithVersion(root, 6);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties *experiments = project.subProperties("experiments");
    if (!experiments)
        return result;
    const std::vector<Properties *> records = numberedRecords(*experiments);
    for (size_t i = 0; i < records.size(); ++i) {
        // The log counts from 1 while the records count from 0: "experiment 1" is record "0".
        QVX_LOG_INFO("", "Updating experiment {}...", i + 1);
        if (Properties *results = records[i]->subProperties("results")) {
            for (Properties *entry : numberedRecords(*results))
                entry->setParam("accuracy", -1.0);
        }
    }
    return result;
}

// Joins folder and file name into "originalDataPath" and gives each dataset a display name.
// "dataDir" and "dataName" are gone afterwards, so a later step has to use the joined path.
Properties V6toV7(const Properties &root)
{
    Properties result = copyWithVersion(root, 7);
    Properties &project = requireRecord(result, "project", "Couldn't read project");
    Properties &descriptors = requireRecord(project, "descriptors", "Couldn't read descriptors");
    for (Properties *record : numberedRecords(descriptors)) {
        const QString dataName
            = requireText(*record, "dataName", "Couldn't read dataName from descriptor");
        const QString dataDir
            = requireText(*record, "dataDir", "Couldn't read dataDir from descriptor");
        // Called for its check alone: the text is not used here, but a record without it must not
        // pass.
        requireText(*record, "subFileId", "Couldn't read subFileId from descriptor");
        const QString patientName = textParam(*record, "patientName").value_or(QString());
        // A missing patient name and an empty one are treated alike, and the data name takes their
        // place.
        record->setParam("name", (patientName.isEmpty() ? dataName : patientName).toStdString());
        // cleanPath tidies the joined text: "img/ct/" and "a.dcm" give "img/ct/a.dcm" without a
        // double slash.
        record->setParam("originalDataPath",
                         QDir::cleanPath(dataDir + "/" + dataName).toStdString());
        record->removeParam("dataDir");
        record->removeParam("dataName");
    }
    return result;
}

}  // namespace Quarvex::ProjectHelpers::Migration
