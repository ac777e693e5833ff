/*
 * Brings the property tree of an older project file up to version 23, one version at a time.
 * updateToLatestVersion first saves the old tree as a backup, then feeds the result of each
 * runStep call into the next. The journal handed to the steps is rolled back when one throws and
 * committed after the last. The upgraded tree is returned, not saved here. Small helpers find the
 * blocks a step needs and turn a missing one into an exception.
 */
#include "project_format/ProjectMigration.h"

#include "common/QFormat.h"
#include "common/Utils.h"
#include "io/ImageLoading.h"
#include "project_format/MigrationJournal.h"
#include "project_format/MigrationSteps.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/FileLoader.h>

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace Quarvex::ProjectHelpers {

namespace Migration {

namespace {

// The upgrade loop stops here and readProjectDB accepts only kCurrentProjectVersion, so both
// constants must be raised together, along with a new case in runStep.
constexpr uint32_t kCurrentVersion = 23;

/// The project's parameter `key`, which must lie in 0..max.
int32_t requireIndexParam(const Properties &project, const std::string &key, int32_t max)
{
    int32_t value = 0;
    if (!project.param(key, value))
        fail(fmt::format("Cannot find '{}' parameter", key));
    // The callers shift by this value, so its range is checked first: projectTypeToFlag allows 0
    // to 3, dataTypeToFlags 0 to 4.
    if (value < 0 || value > max)
        fail(fmt::format("Unexpected value for '{}' parameter", key));
    return value;
}

/// Up to version 7 the project file was called "project_db".
Properties renameProjectDatabase(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 8);
    const QDir folder(context.folder);
    if (!folder.exists())
        fail("Cannot find project database");
    // Nothing is renamed when project.xml already exists or project_db is absent; the step then
    // only raises the version. The rename goes through the journal so that a later failing step
    // can roll it back.
    if (folder.exists(QStringLiteral("project_db")) && !folder.exists(QStringLiteral("project.xml"))
        && !context.journal->renameFile(folder.filePath(QStringLiteral("project_db")),
                                        folder.filePath(QStringLiteral("project.xml"))))
        fail("Cannot rename project database");
    return result;
}

Properties projectTypeToFlag(const Properties &root)
{
    Properties result = copyWithVersion(root, 10);
    Properties &project = requireProject(result);
    const int32_t type = requireIndexParam(project, "projectType", 3);
    // The index becomes a single bit: 0, 1, 2, 3 turn into 1, 2, 4, 8.
    project.setParam("projectType", int32_t(1) << type);
    return result;
}

Properties dataTypeToFlags(const Properties &root)
{
    Properties result = copyWithVersion(root, 11);
    Properties &project = requireProject(result);
    const int32_t type = requireIndexParam(project, "dataType", 4);
    // Index 0 becomes 15, the lowest four bits all set; 1 to 4 become one bit each, so 3 gives 1
    // << 2 = 4.
    project.setParam("dataType", type == 0 ? int32_t(15) : int32_t(1) << (type - 1));
    return result;
}

Properties splitModeToName(const Properties &root)
{
    Properties result = copyWithVersion(root, 13);
    Properties &exportSettings
        = requireSubProperties(requireSubProperties(result, "uiSettings"), "export");
    // A missing mode counts as 0 and so becomes "Random"; every other number becomes "Tags".
    const int32_t mode = exportSettings.param<int32_t>("splitMode", 0);
    exportSettings.setParam("splitMode", std::string(mode == 0 ? "Random" : "Tags"));
    return result;
}

Properties addDatasetLicenses(const Properties &root)
{
    Properties result = copyWithVersion(root, 17);
    requireProject(result).addSubProperties("datasetLicenses");
    return result;
}

// Gives each tag type a generated id and rekeys the datasets' tags from the type's position to
// that id. The types must be handled first, since ids[i] replaces position i: with ids "a" and
// "b", the tag entry "1" = "yes" becomes "b" = "yes".
Properties identifyTagTypes(const Properties &root)
{
    Properties result = copyWithVersion(root, 18);
    Properties &project = requireProject(result);
    std::vector<std::string> ids;
    for (auto &[name, tagType] : requireSubProperties(project, "tagTypes").subProperties()) {
        ids.push_back(Utils::generateUniqueID().toStdString());
        tagType->setParam("id", ids.back());
        tagType->setParam("locked", false);
        // Each text in an enum type's value list becomes a record of its own with an id; the old
        // "values" list is left in place.
        if (tagType->param<std::string>("kind", {}) == "enum") {
            for (const std::string &value :
                 tagType->param<std::vector<std::string>>("values", {})) {
                Properties &enumValue = *tagType->addSubProperties("enumValue");
                enumValue.setParam("name", value);
                enumValue.setParam("id", Utils::generateUniqueID().toStdString());
            }
        }
    }
    for (auto &[name, record] : requireDescriptors(project).subProperties()) {
        Properties *tags = record->subProperties("tags");
        if (!tags)
            continue;
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::string position = std::to_string(i);
            // No entry means the dataset has no value for this type, and none is made up.
            if (!tags->hasParam(position))
                continue;
            // The value keeps its text; its readers convert it by the tag type's kind.
            const std::string value = textParam(*tags, position).value_or(QString()).toStdString();
            tags->removeParam(position);
            tags->setParam(ids[i], value);
        }
    }
    return result;
}

}  // namespace

// Never returns: callers such as requireSubProperties dereference a pointer right after the check
// that calls it.
void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// Returns the block inside `parent`, not a copy, so edits through it change the tree.
Properties &requireSubProperties(Properties &parent, const std::string &name)
{
    Properties *record = parent.subProperties(name);
    if (!record)
        fail(fmt::format("Cannot find '{}' subproperty", name));
    return *record;
}

Properties &requireProject(Properties &root)
{
    return requireSubProperties(root, "project");
}

Properties &requireDescriptors(Properties &project)
{
    Properties *descriptors = project.subProperties("descriptors");
    if (!descriptors)
        fail("Couldn't read descriptors");
    return *descriptors;
}

Properties copyWithVersion(const Properties &root, int32_t version)
{
    Properties result = root;
    result.setParam("version", version);
    return result;
}

// Collects "0", "1", "2" and so on up to the first missing number: with "0", "1" and "3" present,
// two records come back. The pointers lead into `list` and are valid only while its records stay
// in place.
std::vector<Properties *> numberedRecords(Properties &list)
{
    std::vector<Properties *> records;
    for (int i = 0;; ++i) {
        Properties *record = list.subProperties(std::to_string(i));
        if (!record)
            break;
        records.push_back(record);
    }
    return records;
}

std::optional<QString> textParam(const Properties &record, const std::string &key)
{
    std::string text;
    if (!record.param(key, text))
        return std::nullopt;
    return QString::fromStdString(text);
}

bool copyParamText(const Properties &from, Properties &to, const std::string &key)
{
    std::string text;
    if (from.param(key, text)) {
        to.setParam(key, text);
        return true;
    }
    std::vector<std::string> items;
    if (from.param(key, items)) {
        to.setParam(key, items);
        return true;
    }
    return false;
}

// Runs the one step that leads away from `fromVersion`. The caller counts versions itself and does
// not read them back from the tree.
Properties runStep(uint32_t fromVersion, const Properties &root, StepContext &context)
{
    switch (fromVersion) {
    case 0:
        return V0toV1(root, context);
    case 1:
        return V1toV2(root);
    case 2:
        return V2toV3(root);
    case 3:
        return V3toV4(root, context);
    case 4:
        return V4toV5(root);
    case 5:
        return V5toV6(root);
    case 6:
        return V6toV7(root);
    case 7:
        return renameProjectDatabase(root, context);
    case 9:
        return projectTypeToFlag(root);
    case 10:
        return dataTypeToFlags(root);
    case 11:
        return V11toV12(root);
    case 12:
        return splitModeToName(root);
    case 13:
        return V13toV14(root, context);
    case 14:
        return V14toV15(root);
    case 16:
        return addDatasetLicenses(root);
    case 17:
        return identifyTagTypes(root);
    case 18:
        return V18toV19(root, context);
    case 20:
        return V20toV21(root, context);
    case 21:
        return V21toV22(root, context);
    // Between these versions only the number changes; the rest of the tree is carried over.
    case 8:
    case 15:
    case 19:
    case 22:
        return copyWithVersion(root, int32_t(fromVersion + 1));
    default:
        throw std::logic_error("No upgrade step from this version");
    }
}

}  // namespace Migration

// Builds the hooks from the application's own image loaders; a caller that needs others passes
// them to the longer updateToLatestVersion.
MigrationHooks imageServices()
{
    MigrationHooks hooks;
    hooks.readImage
        = [](const QString &path, const QString &subFileId) -> std::optional<MigrationImageInfo> {
        const std::unique_ptr<SharedImageSet> set
            = IO::loadSharedImageSetFromPath(path, subFileId, nullptr, nullptr);
        if (!set)
            return std::nullopt;
        MigrationImageInfo info;
        bool topDown = false;
        if (set->properties().param("topDown", topDown))
            info.topDown = topDown;
        for (const auto &frame : set->frames())
            info.byteSize += frame->descriptor().byteSize();
        if (const auto *imageInfo = set->components().get<ImageInfoDataComponent>())
            info.seriesInstanceUID = imageInfo->seriesInstanceUid.value();
        return info;
    };
    hooks.findLoaders = [](const QString &path) {
        return IO::FileLoader::findIoAlgorithms(Filesystem::Path(path.toStdString()));
    };
    return hooks;
}

Properties updateToLatestVersion(const QString &folder, const Properties &root, Progress *progress)
{
    return updateToLatestVersion(folder, root, progress, imageServices());
}

Properties updateToLatestVersion(const QString &folder, const Properties &root, Progress *progress,
                                 const MigrationHooks &hooks)
{
    uint32_t version = 0;
    if (!root.param("version", version))
        throw std::runtime_error("Cannot read version number from project properties");
    if (version > Migration::kCurrentVersion)
        throw std::runtime_error("Cannot upgrade project of a newer version");
    // Already current: returned as it is, with no backup written.
    if (version == Migration::kCurrentVersion)
        return root;

    MigrationJournal journal;
    Migration::StepContext context{folder, progress, hooks, &journal};

    // The backup is the only copy of the old file once the upgraded project is saved, so
    // nothing changes unless it was written.
    const QString backup = fmt::qformat("{}/project_ver_{}_backup.xml", folder, version);
    bool backupWritten = false;
    // An exception while saving counts as a failed backup, so the caller gets the same error
    // either way.
    try {
        backupWritten = QFileInfo(folder).isDir() && journal.saveProperties(backup, root);
    } catch (const std::exception &) {
        backupWritten = false;
    }
    if (!backupWritten)
        throw std::runtime_error("Could not write project backup");

    Properties working = root;
    try {
        // From version 20, the steps 20, 21 and 22 run, and the last one leaves the tree at 23.
        for (uint32_t from = version; from < Migration::kCurrentVersion; ++from) {
            working = Migration::runStep(from, working, context);
            QVX_LOG_INFO("", "Upgrading from V{} to V{}", from, from + 1);
        }
    } catch (...) {
        // Whatever the exception type, the journal is rolled back before the exception goes on to
        // the caller unchanged.
        journal.rollback();
        throw;
    }
    // Reached only when every step succeeded; saving the returned tree is up to the caller.
    journal.commit();
    return working;
}

}  // namespace Quarvex::ProjectHelpers
