// Upgrade steps of the project file that introduce label encodings, layers and tag types.
#include "common/Utils.h"
#include "project_format/MigrationJournal.h"
#include "project_format/MigrationSteps.h"

#include <QDir>

namespace Quarvex::ProjectHelpers::Migration {

namespace {

/// Moves the plain files directly inside `source` into its sub-folder `layerId`. Nothing here is
/// an error: an old project may lack the folder or some files.
void moveIntoLayerFolder(MigrationJournal &journal, const QString &folder, const QString &source,
                         const QString &layerId)
{
    const QDir dir(source);
    if (!dir.exists())
        return;
    // The names are collected before the sub-folder is created and filled, so the loop works from
    // a fixed list that its own moves cannot change.
    const QStringList files = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    if (!journal.createDirectory(dir.filePath(layerId)))
        return;
    // The result of a move is not checked: a file that cannot be moved stays behind and the rest
    // still follow. With layer id "abc", "7.qvf" goes to "abc/7.qvf".
    for (const QString &name : files)
        journal.moveInsideOrCopy(folder, dir.filePath(name), dir.filePath(layerId + "/" + name));
}

/// Turns the record `from` of the project into the first layer of the list `to`; the layer id,
/// or an empty text when there was no such record.
QString makeFirstLayer(Properties &project, const char *from, const char *to, const char *name)
{
    Properties *old = project.subProperties(from);
    if (!old)
        return {};
    Properties &layer = *project.addSubProperties(to)->addSubProperties("0");
    layer.copyFrom(*old);
    const QString id = Utils::generateUniqueID();
    // Name and id are set after the copy so that they win over values the old record may hold
    // under the same keys. The old record is the source of that copy, so it is removed last.
    layer.setParam("name", std::string(name));
    layer.setParam("id", id.toStdString());
    project.removeSubProperties(old);
    return id;
}

}  // namespace

// Gathers the numbered label keys of the export settings into one "labelEncoding" record whose
// content depends on the project type. The old keys stay in the export record. A missing project,
// "projectType", "uiSettings" or "export" ends the step with an exception.
Properties V11toV12(const Properties &root)
{
    Properties result = copyWithVersion(root, 12);
    Properties &project = requireProject(result);
    int32_t projectType = 0;
    if (!project.param("projectType", projectType))
        fail("Cannot find 'projectType' parameter");
    Properties *exportSettings
        = &requireSubProperties(requireSubProperties(result, "uiSettings"), "export");

    // Counts up until the first missing number: with labelEncoding_0 = 0, labelEncoding_1 = 255
    // and no labelEncoding_2, the list is {0, 255}. A value after a gap is not read.
    std::vector<uint8_t> values;
    for (int n = 0;; ++n) {
        uint8_t value = 0;
        if (!exportSettings->param("labelEncoding_" + std::to_string(n), value))
            break;
        values.push_back(value);
    }

    Properties &encoding = *exportSettings->addSubProperties("labelEncoding");
    switch (projectType) {
    case 1:
        encoding.addSubProperties("pixelwiseSegmentations")->setParam("values", values);
        break;
    case 4: {
        Properties &landmarks = *encoding.addSubProperties("landmarks");
        landmarks.setParam("mode", exportSettings->param<int32_t>("landmarkMode", 0));
        landmarks.setParam("radius", exportSettings->param<double>("landmarkRadius", 0.0));
        landmarks.setParam("values", values);
        break;
    }
    case 2: {
        Properties &classification = *encoding.addSubProperties("imagewiseClassification");
        // Entries keep the number of their old record. A record without "label" gets 1, and one
        // without "tagFilter" gets an empty filter.
        for (int n = 0;; ++n) {
            const Properties *old
                = exportSettings->subProperties("labelFromTags_" + std::to_string(n));
            if (!old)
                break;
            Properties &entry = *classification.addSubProperties(std::to_string(n));
            entry.setParam("value", old->param<int32_t>("label", 1));
            entry.setParam("tagFilter", old->param<std::vector<int32_t>>("tagFilter", {}));
        }
        break;
    }
    // Other project types get an empty "labelEncoding" record, and the values read above are
    // dropped.
    default:
        break;
    }
    return result;
}

// Wraps each of the three old type lists in a layer with a fresh id and moves the matching files
// into a sub-folder named by that id, so tree and folder must use the same id. An empty id means
// the project had no such list: its folder is left alone and it does not count as a layer.
Properties V13toV14(const Properties &root, StepContext &context)
{
    Properties result = copyWithVersion(root, 14);
    Properties &project = requireProject(result);
    MigrationJournal &journal = *context.journal;
    const QString &folder = context.folder;
    int layers = 0;

    const QString landmarks
        = makeFirstLayer(project, "landmarkTypes", "landmarkLayers", "Landmarks");
    if (!landmarks.isEmpty()) {
        moveIntoLayerFolder(journal, folder, folder + "/landmarks", landmarks);
        ++layers;
    }
    const QString boxes
        = makeFirstLayer(project, "boundingBoxTypes", "boundingBoxLayers", "Bounding boxes");
    if (!boxes.isEmpty()) {
        moveIntoLayerFolder(journal, folder, folder + "/boundingboxes", boxes);
        ++layers;
    }
    const QString labels
        = makeFirstLayer(project, "availableLabels", "pixelwiseLayers", "Pixelwise segmentation");
    if (!labels.isEmpty()) {
        // Pixelwise labels have files in two places, the label data and their thumbnails, and both
        // sub-folders get the same layer id.
        moveIntoLayerFolder(journal, folder, folder + "/labels", labels);
        moveIntoLayerFolder(journal, folder, folder + "/thumbnails/labels", labels);
        ++layers;
        if (Properties *experiments = project.subProperties("experiments")) {
            for (Properties *experiment : numberedRecords(*experiments))
                experiment->setParam("layerId", labels.toStdString());
        }
    }

    // One zero per layer created above: a project with landmarks and labels but no boxes gets {0,
    // 0} in each dataset record.
    for (auto &[name, record] : requireDescriptors(project).subProperties())
        record->setParam("dataFileTimestamps", std::vector<uint64_t>(size_t(layers), 0));
    return result;
}

// Renames "availableTags" to "tagTypes" and turns each dataset's tag list into a record with one
// numbered value per tag.
Properties V14toV15(const Properties &root)
{
    Properties result = copyWithVersion(root, 15);
    Properties &project = requireProject(result);
    Properties *available = &requireSubProperties(project, "availableTags");
    size_t tagCount = 0;
    // The kind is set before the copy below, so the entries of "tagTypes" carry it too. The count
    // is what the tag list of each dataset is checked against.
    for (auto &[name, tag] : available->subProperties()) {
        tag->setParam("kind", std::string("bool"));
        ++tagCount;
    }
    project.addSubProperties("tagTypes")->copyFrom(*available);
    project.removeSubProperties(available);

    for (auto &[name, record] : requireDescriptors(project).subProperties()) {
        std::vector<bool> tags;
        if (!record->param("tags", tags))
            fail("Couldn't read descriptor tags");
        // Position is the sole link between a dataset's values and the tag types, so a list of
        // another length cannot be assigned and the upgrade stops.
        if (tags.size() != tagCount)
            fail("Unexpected number of descriptor tags");
        // The list is removed before a sub-record of the same name is added, so "tags" no longer
        // stands for both. {true, false} becomes "0" = true and "1" = false.
        record->removeParam("tags");
        Properties &values = *record->addSubProperties("tags");
        for (size_t i = 0; i < tags.size(); ++i)
            values.setParam(std::to_string(i), bool(tags[i]));
    }
    return result;
}

}  // namespace Quarvex::ProjectHelpers::Migration
