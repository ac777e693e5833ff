/*
 * Upgrades hand-built projects of old format versions to version 23 and checks both the returned
 * property tree and the files on disk. A builder function writes a project folder and returns its
 * root; the parameterized tests pass that root to updateToLatestVersion and then run the check
 * belonging to the same table row. A second table holds projects whose upgrade must throw and
 * leave the folder identical to a snapshot taken before. The last tests cover files outside the
 * project folder, which must be copied and left in place.
 */
#include "MigrationFixtures.h"
#include "project_format/ProjectMigration.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFileInfo>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>

using namespace Quarvex;
using namespace Quarvex::MigrationFixtures;
using Quarvex::Testing::LogCapture;
using Quarvex::Testing::TemporaryDirectory;

namespace {

// Returning "<missing>" for an absent key keeps it distinct from a key with an empty value.
// checkVersionEighteen depends on this: the unreadable image must have a series UID that is
// present but empty.
std::string text(const Properties &record, const std::string &key)
{
    std::string value;
    if (!record.param(key, value))
        return "<missing>";
    return value;
}

/// Saves the tree as the project file of its version ("project_db" up to version 7).
void saveProjectFile(const QString &folder, const Properties &root)
{
    // A root without a version counts as 0 here and would be stored under the old name. The
    // failure cases that alter or remove the version do so after this save, so the stored file
    // still carries the original number.
    const int version = root.param<int>("version", 0);
    const QString name = version <= 7 ? "project_db" : "project.xml";
    ASSERT_TRUE(PropertiesIO::saveToXML(root, (folder + "/" + name).toStdString()));
}

// A key other than "world" or "box" gives an annotation that has a name but no coordinates, which
// one failure case uses on purpose. "world" needs one point and "box" needs two; `at` throws if
// there are fewer.
std::string annotationFile(const std::string &key, const std::vector<Eigen::Vector3d> &points)
{
    Properties tree("annotations");
    Properties &annotation = add(tree, "0");
    annotation.setParam("name", std::string("first"));
    if (key == "world") {
        annotation.setParam("world", points.at(0));
    } else if (key == "box") {
        annotation.setParam("topLeft", points.at(0));
        annotation.setParam("bottomRight", points.at(1));
    }
    return PropertiesIO::saveToString(tree);
}

std::vector<std::string> upgradeLines(const LogCapture &log)
{
    std::vector<std::string> lines;
    for (const Log::Entry &entry : log.entries()) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // Matching lines keep their log order, which lets the caller compare the sequence of steps
        // as well as their number.
        if (entry.text.rfind("Upgrading from V", 0) == 0) {
            EXPECT_EQ(entry.level, Log::Info);
            EXPECT_EQ(entry.category, "");
            lines.push_back(entry.text);
        }
    }
    return lines;
}

bool hasLine(const LogCapture &log, int level, const std::string &text)
{
    return log.contains(level, "", text);
}

// ---- Fixtures, one per old version. Each writes its files and returns the root. ----

/// Version 0: two datasets with label files and thumbnails below the folder.
Properties versionZero(const QString &folder)
{
    Properties root("root");
    root.setParam("version", 0);
    // Version 0 spells this block "Project", while the later builders and the upgraded result use
    // "project". Code that edits a version 0 input, such as the failure case below, must use the
    // capital letter.
    Properties &project = add(root, "Project");
    project.setParam("name", std::string("Liver study"));
    project.setParam("projectType", 0);
    project.setParam("dataType", 0);
    Properties &tags = add(project, "availableTags");
    add(tags, "0").setParam("name", std::string("reviewed"));
    add(tags, "1").setParam("name", std::string("artefact"));
    Properties &labels = add(project, "availableLabels");
    add(labels, "0").setParam("name", std::string("Liver"));
    add(labels, "1").setParam("name", std::string("Tumour"));
    Properties &descriptors = add(project, "descriptors");
    Properties &a = add(descriptors, "0");
    a.setParam("dataName", std::string("a.nii"));
    a.setParam("dataDir", std::string("images"));
    a.setParam("comments", std::string("first"));
    // Tags are stored by position here, one flag for each entry of "availableTags". The two
    // datasets have opposite flags, so a mix-up of order during the change to id-based tags would
    // show in the check.
    a.setParam("tags", std::vector<bool>{true, false});
    a.setParam("width", std::string("64"));
    // One label path is relative and the other, on the second dataset, is absolute. Both lie
    // inside the project folder, so the upgrade has to recognise both as the project's own files
    // and move them.
    a.setParam("labelDataPath", std::string("old_labels/a.qvf"));
    a.setParam("thumbnailPath", std::string("old_thumbs/a.png"));
    a.setParam("labelDataThumbnailPath", std::string("old_thumbs/a_label.png"));
    Properties &b = add(descriptors, "1");
    b.setParam("dataName", std::string("b.nii"));
    b.setParam("dataDir", std::string("images"));
    b.setParam("comments", std::string());
    b.setParam("tags", std::vector<bool>{false, true});
    b.setParam("labelDataPath", folder.toStdString() + "/old_labels/b.qvf");
    Properties &exportSettings = add(project, "export");
    exportSettings.setParam("splitMode", 1);
    exportSettings.setParam("labelEncoding_0", 0);
    exportSettings.setParam("labelEncoding_1", 255);
    add(project, "experiments");

    // The content of an image file doubles as the series UID that the checks expect from the fake
    // image hooks: "1.1" here must turn up as the first dataset's seriesInstanceUID.
    writeFile(folder + "/images/a.nii", "1.1");
    writeFile(folder + "/images/b.nii", "1.2");
    writeFile(folder + "/old_labels/a.qvf", "label a");
    writeFile(folder + "/old_labels/b.qvf", "label b");
    writeFile(folder + "/old_thumbs/a.png", "thumb a");
    writeFile(folder + "/old_thumbs/a_label.png", "label thumb a");
    saveProjectFile(folder, root);
    return root;
}

/// Version 3: an owned image and a linked image that cannot be read.
Properties versionThree(const QString &folder)
{
    Properties root("root");
    root.setParam("version", 3);
    Properties &project = add(root, "project");
    project.setParam("name", std::string("Three"));
    project.setParam("projectType", 0);
    project.setParam("dataType", 2);
    add(add(project, "availableLabels"), "0").setParam("name", std::string("Liver"));
    add(add(project, "availableTags"), "0").setParam("name", std::string("reviewed"));
    Properties &descriptors = add(project, "descriptors");
    Properties &owned = add(descriptors, "0");
    owned.setParam("identifier", std::string("OWNEDAAAAAAA"));
    owned.setParam("dataName", std::string("x.qvf"));
    // This folder does not exist. An owned image is read from the project's own data folder under
    // its identifier, so the upgrade must not depend on the original location.
    owned.setParam("dataDir", std::string("/somewhere"));
    owned.setParam("subFileId", std::string("INDEX=0"));
    owned.setParam("ownCopy", true);
    owned.setParam("tags", std::vector<bool>{true});
    Properties &linked = add(descriptors, "1");
    linked.setParam("identifier", std::string("LINKEDBBBBBB"));
    linked.setParam("dataName", std::string("gone.nii"));
    linked.setParam("dataDir", std::string("/nonexistent/dir"));
    linked.setParam("subFileId", std::string());
    linked.setParam("ownCopy", false);
    linked.setParam("tags", std::vector<bool>{false});
    Properties &ui = add(root, "uiSettings");
    add(ui, "export");
    // In version 3 the experiments are kept below the user-interface settings. The result has a
    // "dice" value but no "accuracy", so the check can see that the upgrade fills in -1 for it and
    // moves the whole block to the project.
    Properties &experiment = add(add(ui, "experiments"), "0");
    add(add(experiment, "results"), "0").setParam("dice", 0.5);

    // The content is five characters long, which is where the byte size of 5 in the check comes
    // from.
    writeFile(folder + "/data/OWNEDAAAAAAA.qvf", "2.5.7");
    saveProjectFile(folder, root);
    return root;
}

/// The project record of versions 7 to 12: one label list and landmark types.
Properties &addMiddleProject(Properties &root, int projectType, int dataType)
{
    // The returned reference points into `root`, so callers can add version-specific blocks to it,
    // but must not use it after the root is gone.
    Properties &project = add(root, "project");
    project.setParam("name", std::string("Middle"));
    project.setParam("projectType", projectType);
    project.setParam("dataType", dataType);
    add(add(project, "availableLabels"), "0").setParam("name", std::string("Liver"));
    add(add(project, "landmarkTypes"), "0").setParam("name", std::string("Tip"));
    add(add(project, "availableTags"), "0").setParam("name", std::string("reviewed"));
    Properties &record = add(add(project, "descriptors"), "0");
    record.setParam("identifier", std::string("DATASETCCCCC"));
    record.setParam("name", std::string("c"));
    record.setParam("originalDataPath", std::string("img/c.nii"));
    record.setParam("subFileId", std::string());
    record.setParam("ownCopy", false);
    record.setParam("tags", std::vector<bool>{true});
    return project;
}

/// Version 7: still "project_db", label and landmark files of the pre-layer layout.
Properties versionSeven(const QString &folder)
{
    Properties root("root");
    root.setParam("version", 7);
    // Type 0 and data type 3 go in; the check expects type 1 | 16 = 17 and data type 4, so both
    // numbers are re-coded along the way and not simply copied.
    addMiddleProject(root, 0, 3);
    add(add(root, "uiSettings"), "export").setParam("splitMode", 0);
    writeFile(folder + "/img/c.nii", "7.7");
    writeFile(folder + "/labels/DATASETCCCCC.qvf", "label c");
    writeFile(folder + "/thumbnails/labels/DATASETCCCCC.png", "label thumb c");
    writeFile(folder + "/landmarks/DATASETCCCCC.txt",
              annotationFile("world", {Eigen::Vector3d(1, 2, 3)}));
    saveProjectFile(folder, root);
    return root;
}

/// Version 13: label map, landmark and bounding-box files before the layer folders.
Properties versionThirteen(const QString &folder)
{
    Properties root("root");
    root.setParam("version", 13);
    // Type 1 | 4 | 8 = 13 goes in and the check expects 1 | 16 = 17. The separate landmark and box
    // types end up as two entries of one common list of geometric layers.
    Properties &project = addMiddleProject(root, 1 | 4 | 8, 1);
    add(add(project, "boundingBoxTypes"), "0").setParam("name", std::string("Lesion"));
    add(add(project, "experiments"), "0").setParam("name", std::string("run"));
    project.setParam("enabledActions", std::string("Brush;Landmarks;Bounding Boxes"));
    Properties &exportSettings = add(add(root, "uiSettings"), "export");
    exportSettings.setParam("splitMode", std::string("Random"));
    writeFile(folder + "/img/c.nii", "13.13");
    writeFile(folder + "/labels/DATASETCCCCC.qvf", "label c");
    // A file in a subfolder of "labels" belongs to no dataset. It must stay where it is while the
    // label file beside that subfolder moves into its layer folder.
    writeFile(folder + "/labels/keep/inner.qvf", "not a label file of a dataset");
    writeFile(folder + "/landmarks/DATASETCCCCC.txt",
              annotationFile("world", {Eigen::Vector3d(1, 2, 3)}));
    writeFile(folder + "/boundingboxes/DATASETCCCCC.txt",
              annotationFile("box", {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 5, 6)}));
    saveProjectFile(folder, root);
    return root;
}

/// The project record of versions 15 to 21 with one label-map layer.
Properties &addLayeredProject(Properties &root, int version)
{
    // The version is a parameter because tests of several versions share this layout, including
    // one that is already current. The root is changed in place, so a caller need not set the
    // version itself.
    root.setParam("version", version);
    Properties &project = add(root, "project");
    project.setParam("name", std::string("Layered"));
    project.setParam("projectType", 1);
    project.setParam("dataType", 15);
    Properties &layer = add(add(project, "pixelwiseLayers"), "0");
    layer.setParam("id", std::string("LAYERAAAAAAA"));
    layer.setParam("name", std::string("Pixelwise segmentation"));
    add(layer, "0").setParam("name", std::string("Liver"));
    add(root, "uiSettings");
    return project;
}

Properties &addDataset(Properties &project, const std::string &identifier, const std::string &path,
                       const std::string &subFileId, bool ownCopy)
{
    Properties *descriptors = project.getOrAddSubProperties("descriptors");
    // The key is the number of records so far, giving "0", "1", "2" in order of the calls. The
    // checks address datasets by these keys, so changing the order of the calls changes which
    // record they examine.
    Properties &record = add(*descriptors, std::to_string(descriptors->subProperties().size()));
    record.setParam("identifier", identifier);
    record.setParam("name", identifier);
    record.setParam("originalDataPath", path);
    record.setParam("subFileId", subFileId);
    record.setParam("ownCopy", ownCopy);
    return record;
}

/// Version 15: tag types without ids, a DICOM series folder inside the project.
Properties versionFifteen(const QString &folder)
{
    Properties root("root");
    Properties &project = addLayeredProject(root, 15);
    Properties &tagType = add(add(project, "tagTypes"), "0");
    tagType.setParam("name", std::string("reviewed"));
    tagType.setParam("kind", std::string("bool"));
    // The sub-file id names a DICOM series and the path names a folder. Together they must lead to
    // the folder loader, with the UID 1.2.840 copied both to the record and to the loader options.
    Properties &record
        = addDataset(project, "DATASETDDDDD", "dicom", "DICOM_SERIES_UID=1.2.840", false);
    // The key "0" refers to the first tag type by position, since tag types have no ids in this
    // version. After the upgrade, the same value must be found under that type's new id.
    add(record, "tags").setParam("0", true);
    writeFile(folder + "/dicom/IM0001", "slice");
    saveProjectFile(folder, root);
    return root;
}

/// Version 18: an absolute image path outside the folder, a missing image and an owned copy.
Properties versionEighteen(const QString &folder, const QString &outside)
{
    Properties root("root");
    Properties &project = addLayeredProject(root, 18);
    add(project, "tagTypes");
    add(project, "datasetLicenses");
    // The image lies in a second temporary folder and is given by its absolute path. Its UID must
    // be read from there, which shows that paths are not blindly prefixed with the project folder.
    addDataset(project, "ABSOLUTEAAAA", (outside + "/series.nii").toStdString(), "", false);
    addDataset(project, "MISSINGBBBBB", "img/none.nii", "", false);
    // The original location does not exist, yet the check expects the UID "9.9": for an owned copy
    // it is the file in "data" that counts.
    addDataset(project, "OWNEDCCCCCCC", "/original/was/here.nii", "INDEX=0", true);
    writeFile(outside + "/series.nii", "1.2.3.4");
    writeFile(folder + "/data/OWNEDCCCCCCC.qvf", "9.9");
    saveProjectFile(folder, root);
    return root;
}

/// Version 21: data locations of every kind the data source distinguishes.
Properties versionTwentyOne(const QString &folder)
{
    Properties root("root");
    Properties &project = addLayeredProject(root, 21);
    // The six records differ in path, sub-file id and ownership, and those three alone have to
    // decide the new data source. checkVersionTwentyOne lists the expected outcome in the same
    // order, so a record added here needs a row there.
    addDataset(project, "OWNEDAAAAAAA", "/original/x.nii", "INDEX=0", true);
    addDataset(project, "INDEXBBBBBBB", "multi.nii", "INDEX=3", false);
    addDataset(project, "BADINDEXCCCC", "multi.nii", "INDEX=x", false);
    addDataset(project, "SERIESDDDDDD", "series", "DICOM_SERIES_UID=7.7.7", false);
    addDataset(project, "WEBEEEEEEEEE", "https://pacs.example/study", "", false);
    addDataset(project, "UNKNOWNFFFFF", "notes.txt", "", false);
    writeFile(folder + "/multi.nii", "m");
    writeFile(folder + "/series/IM1", "s");
    writeFile(folder + "/notes.txt", "n");
    saveProjectFile(folder, root);
    return root;
}

// Keeps the tree minimal because the last step changes nothing but the version number. Several
// failure cases also start from it when they are about the version and not the content.
Properties versionTwentyTwo(const QString &folder)
{
    Properties root("root");
    Properties &project = addLayeredProject(root, 22);
    Properties &record = add(add(project, "descriptors"), "0");
    record.setParam("identifier", std::string("DATASETAAAAA"));
    saveProjectFile(folder, root);
    return root;
}

// ---- Checks of the upgraded projects ----

void checkVersionZero(const QString &folder, const Properties &result, const LogCapture &)
{
    const Properties &project = at(result, "project");
    EXPECT_EQ(text(project, "name"), "Liver study");
    EXPECT_EQ(project.param<int>("projectType", 0), 1);
    EXPECT_EQ(project.param<int>("dataType", 0), 15);
    const Properties &layer = at(project, "pixelwiseLayers/0");
    const QString layerId = QString::fromStdString(text(layer, "id"));
    // The label with key "1" gets index 2, one more than its position in the list. The default of
    // 0 makes the check fail if no index was written.
    EXPECT_EQ(at(layer, "1").param<uint64_t>("index", 0), 2u);

    const Properties &a = at(project, "descriptors/0");
    const Properties &b = at(project, "descriptors/1");
    const QString idA = QString::fromStdString(text(a, "identifier"));
    const QString idB = QString::fromStdString(text(b, "identifier"));
    // Version 0 records have no identifiers, so these are created during the upgrade. Their values
    // are unknown beforehand; the test checks their length and difference and then uses them to
    // build the expected file paths.
    EXPECT_EQ(idA.size(), 12);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(text(a, "width"), "64");
    EXPECT_EQ(text(at(a, "dataSource"), "path"), "images/a.nii");
    EXPECT_EQ(text(at(a, "dataSource"), "loader"), "Test.NiftiLoader");
    EXPECT_EQ(text(a, "seriesInstanceUID"), "1.1");

    // Tag values follow their tag types under the types' new ids.
    const Properties &tagTypes = at(project, "tagTypes");
    // The id is read from the tag type first and then used as key in the dataset's tags. The first
    // dataset had {true, false} and the second {false, true}, so each is looked up under the type
    // whose flag was set.
    EXPECT_EQ(at(a, "tags").param<bool>(text(at(tagTypes, "0"), "id"), false), true);
    EXPECT_EQ(at(b, "tags").param<bool>(text(at(tagTypes, "1"), "id"), false), true);

    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/" + idA + ".qvf"), "label a");
    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/" + idB + ".qvf"), "label b");
    EXPECT_EQ(readFile(folder + "/thumbnails/data/" + idA + ".png"), "thumb a");
    EXPECT_EQ(readFile(folder + "/thumbnails/labels/" + layerId + "/" + idA + ".png"),
              "label thumb a");
    // The label file must be gone from its old place, which proves a move and not a copy for files
    // inside the project.
    EXPECT_FALSE(QFileInfo::exists(folder + "/old_labels/a.qvf"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/project_db"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/project.xml"));
    EXPECT_TRUE(project.subProperties("experiments"));
    EXPECT_TRUE(project.subProperties("datasetLicenses"));
}

void checkVersionThree(const QString &, const Properties &result, const LogCapture &log)
{
    const Properties &project = at(result, "project");
    // The owned image was read: its source is the project's own file.
    EXPECT_EQ(text(at(project, "descriptors/0/dataSource"), "loader"), "IO.QuarvexFileIo");
    EXPECT_EQ(text(at(project, "descriptors/0/dataSource"), "path"), "");
    EXPECT_EQ(text(at(project, "descriptors/0"), "seriesInstanceUID"), "2.5.7");
    EXPECT_EQ(at(project, "descriptors/0").param<uint64_t>("byteSize", 0), 5u);
    EXPECT_TRUE(at(project, "descriptors/0").param<bool>("topDown", false));
    // The default of 1 differs from the expected 0, so the check fails if the key is absent. The
    // unreadable image must get an explicit size of 0, and the failure is logged without stopping
    // the upgrade.
    EXPECT_EQ(at(project, "descriptors/1").param<uint64_t>("byteSize", 1), 0u);
    EXPECT_TRUE(hasLine(log, Log::Error,
                        "Couldn't open dataset /nonexistent/dir/gone.nii, migration might be "
                        "incomplete"));
    // Experiments must arrive below the project and be tied to the label layer by its id. The
    // missing accuracy becomes -1, a value outside the range of a real result, and the default of
    // 0 would expose an absent key.
    EXPECT_EQ(at(project, "experiments/0/results/0").param<double>("accuracy", 0), -1.0);
    EXPECT_EQ(text(at(project, "experiments/0"), "layerId"),
              text(at(project, "pixelwiseLayers/0"), "id"));
    EXPECT_TRUE(hasLine(log, Log::Info, "Updating experiment 1..."));
    EXPECT_EQ(at(result, "uiSettings").subProperties("experiments"), nullptr);
}

// Shared by the checks for versions 7 and 13, whose fixtures contain the same landmark file. An
// ASSERT in here returns only to the calling check, which then goes on with its own expectations.
void checkGeometricLayers(const QString &folder, const Properties &project, int projectType)
{
    EXPECT_EQ(project.param<int>("projectType", 0), projectType);
    EXPECT_EQ(project.param<int>("activeGeometricAnnotations", -1), 0);
    EXPECT_EQ(project.subProperties("landmarkLayers"), nullptr);
    const Properties &landmarks = at(project, "geometricAnnotationLayers/0");
    EXPECT_EQ(text(landmarks, "name"), "Landmarks");
    EXPECT_EQ(at(landmarks, "0").param<int>("kind", -1), 0);
    const QString id = QString::fromStdString(text(landmarks, "id"));
    const auto file = PropertiesIO::loadFromXML(
        (folder + "/geometricAnnotations/" + id + "/DATASETCCCCC.txt").toStdString());
    ASSERT_TRUE(file);
    // The single "world" point must have become a "points" list with one element, and the old key
    // must be gone from the copied file.
    EXPECT_EQ(at(*file, "0").param<std::vector<Eigen::Vector3d>>("points", {}),
              std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)});
    EXPECT_FALSE(at(*file, "0").hasParam("world"));
    // The old folder stays as it was, with the files in their layer folder.
    EXPECT_TRUE(QFileInfo::exists(folder + "/landmarks/" + id + "/DATASETCCCCC.txt"));
}

void checkVersionSeven(const QString &folder, const Properties &result, const LogCapture &)
{
    const Properties &project = at(result, "project");
    // Data type 3 must come out as 4, and the numeric split mode 0 as the text "Random".
    EXPECT_EQ(project.param<int>("dataType", 0), 4);
    EXPECT_EQ(text(at(result, "uiSettings/export"), "splitMode"), "Random");
    EXPECT_FALSE(QFileInfo::exists(folder + "/project_db"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/project.xml"));
    const QString layerId = QString::fromStdString(text(at(project, "pixelwiseLayers/0"), "id"));
    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/DATASETCCCCC.qvf"), "label c");
    EXPECT_EQ(readFile(folder + "/thumbnails/labels/" + layerId + "/DATASETCCCCC.png"),
              "label thumb c");
    checkGeometricLayers(folder, project, 1 | 16);
}

void checkVersionThirteen(const QString &folder, const Properties &result, const LogCapture &)
{
    const Properties &project = at(result, "project");
    checkGeometricLayers(folder, project, 1 | 16);
    const Properties &boxes = at(project, "geometricAnnotationLayers/1");
    EXPECT_EQ(at(boxes, "0").param<int>("kind", -1), 1);
    const QString boxId = QString::fromStdString(text(boxes, "id"));
    const auto file = PropertiesIO::loadFromXML(
        (folder + "/geometricAnnotations/" + boxId + "/DATASETCCCCC.txt").toStdString());
    ASSERT_TRUE(file);
    // The two box corners become one list with "topLeft" first and "bottomRight" second, so (0, 0,
    // 0) and (4, 5, 6) must keep that order.
    EXPECT_EQ(at(*file, "0").param<std::vector<Eigen::Vector3d>>("points", {}),
              (std::vector<Eigen::Vector3d>{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 5, 6)}));
    // "Landmarks" and "Bounding Boxes" are merged into one action. With both enabled, the new name
    // must appear once and not twice.
    EXPECT_EQ(text(project, "enabledActions"), "Brush;Geometric Annotations");
    EXPECT_EQ(at(project, "descriptors/0").param<std::vector<uint64_t>>("dataFileTimestamps", {}),
              (std::vector<uint64_t>{0, 0, 0}));
    EXPECT_EQ(readFile(folder + "/labels/keep/inner.qvf"), "not a label file of a dataset");
}

void checkVersionFifteen(const QString &, const Properties &result, const LogCapture &)
{
    const Properties &project = at(result, "project");
    const Properties &record = at(project, "descriptors/0");
    EXPECT_EQ(text(record, "seriesInstanceUID"), "1.2.840");
    const Properties &source = at(record, "dataSource");
    EXPECT_EQ(text(source, "path"), "dicom");
    EXPECT_EQ(text(source, "loader"), "DICOM.DicomIOAlgorithmFolder");
    EXPECT_TRUE(at(source, "loaderOptions").param<bool>("recursive", false));
    EXPECT_EQ(text(at(source, "loaderOptions"), "seriesInstanceUID"), "1.2.840");
    EXPECT_FALSE(record.hasParam("ownCopy"));
    EXPECT_FALSE(record.hasParam("subFileId"));
    const std::string tagId = text(at(project, "tagTypes/0"), "id");
    EXPECT_EQ(tagId.size(), 12u);
    EXPECT_TRUE(at(record, "tags").param<bool>(tagId, false));
    // The default is true, so a missing "locked" key would fail: the upgrade has to write false
    // explicitly.
    EXPECT_FALSE(at(project, "tagTypes/0").param<bool>("locked", true));
    EXPECT_TRUE(project.subProperties("datasetLicenses"));
}

void checkVersionEighteen(const QString &, const Properties &result, const LogCapture &log)
{
    const Properties &descriptors = at(result, "project/descriptors");
    EXPECT_EQ(text(at(descriptors, "0"), "seriesInstanceUID"), "1.2.3.4");
    // An image that cannot be read gives an empty UID, while the records before and after it still
    // get theirs. One failed dataset therefore does not end the step.
    EXPECT_EQ(text(at(descriptors, "1"), "seriesInstanceUID"), "");
    EXPECT_EQ(text(at(descriptors, "2"), "seriesInstanceUID"), "9.9");
    // The log line contains the temporary folder's path, so the test searches for the fixed end of
    // the message instead of comparing the whole text.
    bool missingLogged = false;
    for (const Log::Entry &entry : log.entries())
        missingLogged |= entry.level == Log::Error
                         && entry.text.find("img/none.nii, migration might be incomplete")
                                != std::string::npos;
    EXPECT_TRUE(missingLogged);
}

void checkVersionTwentyOne(const QString &, const Properties &result, const LogCapture &log)
{
    const Properties &descriptors = at(result, "project/descriptors");
    struct Expected
    {
        const char *record;
        const char *path;
        const char *loader;
        uint64_t imageIndex;
    };
    // An owned copy has an empty path, because the project finds its file by identifier. "INDEX=3"
    // becomes image index 3, while the unreadable "INDEX=x" falls back to 0 with an error in the
    // log. The web address keeps its text and gets the DICOM file loader, and the text file ends
    // with no loader and a warning.
    const Expected rows[] = {
        {"0", "", "IO.QuarvexFileIo", 0},
        {"1", "multi.nii", "Test.NiftiLoader", 3},
        {"2", "multi.nii", "Test.NiftiLoader", 0},
        {"3", "series", "DICOM.DicomIOAlgorithmFolder", 0},
        {"4", "https://pacs.example/study", "DICOM.DicomIOAlgorithmFile", 0},
        {"5", "notes.txt", "", 0},
    };
    for (const Expected &row : rows) {
        SCOPED_TRACE(row.record);
        const Properties &source = at(descriptors, std::string(row.record) + "/dataSource");
        EXPECT_EQ(text(source, "path"), row.path);
        EXPECT_EQ(text(source, "loader"), row.loader);
        // The default of 99 appears in no row, so a data source without an image index cannot pass
        // for one with index 0.
        EXPECT_EQ(source.param<uint64_t>("imageIndex", 99), row.imageIndex);
    }
    EXPECT_EQ(text(at(descriptors, "3/dataSource/loaderOptions"), "seriesInstanceUID"), "7.7.7");
    EXPECT_TRUE(hasLine(log, Log::Error, "Could not extract index from INDEX=x. Assuming 0"));
    EXPECT_TRUE(hasLine(log, Log::Warning,
                        "Could not determine a loader for notes.txt. A loader will be "
                        "determined automatically everytime the data is loaded."));
}

// Empty because the common test already covers this step; that the rest of the tree is untouched
// is checked separately by comparing whole trees.
void checkVersionTwentyTwo(const QString &, const Properties &, const LogCapture &) {}

// Ties a builder to its check. The builder receives the project folder and a second folder outside
// it; the check receives the project folder, the upgraded tree and the log captured during the
// upgrade.
struct UpgradeCase
{
    const char *name;
    int version;
    std::function<Properties(const QString &folder, const QString &outside)> build;
    std::function<void(const QString &, const Properties &, const LogCapture &)> check;
};

// The number in a row must equal the version its builder writes, since the test derives the
// backup's name, the stored file's name and the expected log lines from it. The lambdas drop the
// outside folder for builders that take one argument.
const UpgradeCase kUpgradeCases[] = {
    {"V0LabelFilesFollowTheirDatasets", 0,
     [](const QString &f, const QString &) { return versionZero(f); }, checkVersionZero},
    {"V3ImagesAreReadThroughTheHook", 3,
     [](const QString &f, const QString &) { return versionThree(f); }, checkVersionThree},
    {"V7ProjectDbIsRenamed", 7, [](const QString &f, const QString &) { return versionSeven(f); },
     checkVersionSeven},
    {"V13FilesMoveIntoLayerFolders", 13,
     [](const QString &f, const QString &) { return versionThirteen(f); }, checkVersionThirteen},
    {"V15TagsAndDicomSeries", 15,
     [](const QString &f, const QString &) { return versionFifteen(f); }, checkVersionFifteen},
    {"V18SeriesUidsAbsoluteAndMissingImages", 18, versionEighteen, checkVersionEighteen},
    {"V21DataSources", 21, [](const QString &f, const QString &) { return versionTwentyOne(f); },
     checkVersionTwentyOne},
    {"V22VersionOnly", 22, [](const QString &f, const QString &) { return versionTwentyTwo(f); },
     checkVersionTwentyTwo},
};

// GoogleTest finds this overload by the argument's type and prints the row's name in messages
// instead of its raw bytes.
void PrintTo(const UpgradeCase &row, std::ostream *out)
{
    *out << row.name;
}

class UpgradeToCurrent : public ::testing::TestWithParam<UpgradeCase>
{
};

TEST_P(UpgradeToCurrent, ReachesVersion23WithBackupAndOneLogLinePerStep)
{
    const UpgradeCase &row = GetParam();
    TemporaryDirectory dir("project");
    TemporaryDirectory outsideDir("outside");
    const QString folder = QString::fromStdString(dir.path());
    const Properties input = row.build(folder, QString::fromStdString(outsideDir.path()));
    const auto projectFileBefore = snapshot(folder);
    const std::string storedName = row.version <= 7 ? "project_db" : "project.xml";

    // The capture begins after the builder has run, so it holds what the upgrade logs and nothing
    // from the fixture.
    LogCapture log;
    const Properties result
        = ProjectHelpers::updateToLatestVersion(folder, input, nullptr, fakeImageHooks());

    EXPECT_EQ(result.param<int>("version", 0), 23);
    // A project of version 21 must log two lines, "Upgrading from V21 to V22" and "Upgrading from
    // V22 to V23". Comparing whole lists also catches a step that is skipped, repeated or out of
    // order.
    std::vector<std::string> expectedLines;
    for (int v = row.version; v < 23; ++v)
        expectedLines.push_back(fmt::format("Upgrading from V{} to V{}", v, v + 1));
    EXPECT_EQ(upgradeLines(log), expectedLines);

    const auto backup = PropertiesIO::loadFromXML(
        fmt::format("{}/project_ver_{}_backup.xml", dir.path(), row.version));
    ASSERT_TRUE(backup) << "backup named with the input version";
    // The backup must hold the tree as it was passed in, before the first step changed it.
    // Comparing serialized text covers the keys, the values and their order together.
    EXPECT_EQ(PropertiesIO::saveToString(*backup), PropertiesIO::saveToString(input));
    // The stored project file itself is only replaced by the caller's next save.
    const QString storedNow = folder + (row.version <= 7 ? "/project.xml" : "/project.xml");
    // The old name is used to look up the content before the upgrade and the new name to read it
    // afterwards. For version 7 and below this shows that the file was renamed with its content
    // intact.
    EXPECT_EQ(readFile(storedNow), projectFileBefore.at(storedName));

    row.check(folder, result, log);
}

// The generator uses the row's name for the test's name. GoogleTest requires such names to be
// unique and made of letters, digits and underscores, so new rows must follow that.
INSTANTIATE_TEST_SUITE_P(Fixtures, UpgradeToCurrent, ::testing::ValuesIn(kUpgradeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UpgradeChain, VersionTwentyTwoChangesOnlyTheVersion)
{
    TemporaryDirectory dir("project");
    const QString folder = QString::fromStdString(dir.path());
    const Properties input = versionTwentyTwo(folder);
    // No image hooks are passed, as this step has no image to read.
    const Properties result = ProjectHelpers::updateToLatestVersion(folder, input, nullptr);
    Properties expected = input;
    expected.setParam("version", 23);
    EXPECT_EQ(result, expected);
}

TEST(UpgradeChain, CurrentVersionComesBackUnchangedWithoutBackupOrLog)
{
    TemporaryDirectory dir("project");
    const QString folder = QString::fromStdString(dir.path());
    Properties input("root");
    addLayeredProject(input, 23);
    // The project is not saved here, so the snapshot describes a folder without a project file. An
    // equal snapshot afterwards shows that no backup or other file was created.
    const auto before = snapshot(folder);
    LogCapture log;
    EXPECT_EQ(ProjectHelpers::updateToLatestVersion(folder, input, nullptr), input);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(snapshot(folder), before);
}

// ---- Refusals and failures: the folder must end exactly as it was. ----

struct FailureCase
{
    const char *name;
    std::function<Properties(const QString &folder)> build;
    // A null pointer means that the wording is not checked: the upgrade must still throw a
    // runtime_error and restore the folder.
    const char *error;
};

const FailureCase kFailureCases[] = {
    {"NewerVersion",
     [](const QString &folder) {
         Properties root = versionTwentyTwo(folder);
         // The file on disk says 22 and the tree passed in says 24. The refusal must come from the
         // tree, since that is what the upgrade is given.
         root.setParam("version", 24);
         return root;
     },
     "Cannot upgrade project of a newer version"},
    {"NoVersion",
     [](const QString &folder) {
         Properties root = versionTwentyTwo(folder);
         root.removeParam("version");
         return root;
     },
     "Cannot read version number from project properties"},
    {"BackupCannotBeWritten",
     [](const QString &folder) {
         // A folder where the backup file would go makes its write fail.
         QDir().mkpath(folder + "/project_ver_7_backup.xml");
         return versionSeven(folder);
     },
     "Could not write project backup"},
    {"V0FailsAfterRenamesAndLayerMoves",
     [](const QString &folder) {
         Properties root = versionZero(folder);
         // One flag is left for two tag types, so the positional tags can no longer be matched. As
         // the name says, files have been renamed and moved by then, and the test demands that
         // those moves are undone.
         at(root, "Project/descriptors/1").setParam("tags", std::vector<bool>{true});
         return root;
     },
     "Unexpected number of descriptor tags"},
    {"V7FailsAfterProjectDbRename",
     [](const QString &folder) {
         Properties root = versionSeven(folder);
         // The value 4 is not accepted as a project type in version 7. By the time it is read the
         // project file already has its new name, so the old name has to come back.
         at(root, "project").setParam("projectType", 4);
         return root;
     },
     "Unexpected value for 'projectType' parameter"},
    {"V13FailsAfterMovingIntoLayerFolders",
     [](const QString &folder) {
         Properties root = versionThirteen(folder);
         at(root, "project").removeSubProperties(&at(root, "project/descriptors"));
         return root;
     },
     "Couldn't read descriptors"},
    {"V13AnnotationFileWithoutPoints",
     [](const QString &folder) {
         Properties root = versionThirteen(folder);
         // The key "none" produces an annotation without coordinates. The file lies beside a valid
         // box file, so the folder must be restored even when the failure comes from the content
         // of a single file.
         writeFile(folder + "/boundingboxes/OTHER.txt", annotationFile("none", {}));
         return root;
     },
     nullptr},
    {"V18UnsafeIdentifier",
     [](const QString &folder) {
         // The outside folder is placed inside the project folder here, so the snapshot covers
         // that image too and it disappears with the temporary directory.
         Properties root = versionEighteen(folder, folder + "/outside");
         // Identifiers become part of file names, such as data/<identifier>.qvf. A value of
         // "../.." would lead out of that folder, so the upgrade has to refuse it.
         at(root, "project/descriptors/2").setParam("identifier", std::string("../.."));
         return root;
     },
     "Invalid identifier"},
    {"V20UnsafeLayerId",
     [](const QString &folder) {
         Properties root("root");
         Properties &project = addLayeredProject(root, 20);
         add(project, "descriptors");
         Properties &layer = add(add(project, "landmarkLayers"), "0");
         // A layer id names a folder, as in landmarks/<id>/. With ".." that folder would be the
         // project folder itself, so the id is refused and the annotation file stays in place.
         layer.setParam("id", std::string(".."));
         writeFile(folder + "/landmarks/x/a.txt",
                   annotationFile("world", {Eigen::Vector3d(1, 1, 1)}));
         return root;
     },
     "Invalid identifier"},
    {"V3UnsafeIdentifier",
     [](const QString &folder) {
         Properties root = versionThree(folder);
         // A slash would turn one file name into a folder and a file, so it is refused just like
         // the climbing paths.
         at(root, "project/descriptors/1").setParam("identifier", std::string("a/b"));
         return root;
     },
     "Invalid identifier"},
};

void PrintTo(const FailureCase &row, std::ostream *out)
{
    *out << row.name;
}

class FailedUpgrade : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(FailedUpgrade, LeavesTheFolderAsItWas)
{
    const FailureCase &row = GetParam();
    TemporaryDirectory dir("project");
    const QString folder = QString::fromStdString(dir.path());
    const Properties input = row.build(folder);
    // The copy is made before the call so that the last check can show that a failed upgrade
    // leaves the caller's tree unchanged.
    const Properties inputCopy = input;
    const auto before = snapshot(folder);

    try {
        ProjectHelpers::updateToLatestVersion(folder, input, nullptr, fakeImageHooks());
        // ADD_FAILURE records the error without leaving the test, so the folder comparison below
        // still runs and shows what the unexpected success changed.
        ADD_FAILURE() << "the upgrade succeeded";
    } catch (const std::runtime_error &error) {
        if (row.error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(input, inputCopy);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FailedUpgrade, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UpgradeChain, LabelFileOutsideTheFolderIsCopiedNotMoved)
{
    TemporaryDirectory dir("project");
    TemporaryDirectory outside("outside");
    const QString folder = QString::fromStdString(dir.path());
    Properties input = versionZero(folder);
    const QString foreign = QString::fromStdString(outside.path()) + "/outside.qvf";
    writeFile(foreign, "someone else's file");
    at(input, "Project/descriptors/1").setParam("labelDataPath", foreign.toStdString());
    // A relative path that climbs out of the folder is outside as well.
    writeFile(folder + "/../" + QFileInfo(folder).fileName() + "-sibling.qvf", "sibling");
    // For a folder named "abc" this gives "../abc-sibling.qvf", the file written just above next
    // to the project. Taking the name from the temporary folder keeps it apart from files of other
    // runs.
    at(input, "Project/descriptors/0")
        .setParam("labelDataPath",
                  ("../" + QFileInfo(folder).fileName() + "-sibling.qvf").toStdString());
    const QString sibling = folder + "-sibling.qvf";

    const Properties result
        = ProjectHelpers::updateToLatestVersion(folder, input, nullptr, fakeImageHooks());

    const QString layerId
        = QString::fromStdString(text(at(result, "project/pixelwiseLayers/0"), "id"));
    const QString idA
        = QString::fromStdString(text(at(result, "project/descriptors/0"), "identifier"));
    const QString idB
        = QString::fromStdString(text(at(result, "project/descriptors/1"), "identifier"));
    // Both outside files must still have their content, and the project must hold copies of them
    // under the new identifiers. The first dataset used the relative path and the second the
    // absolute one.
    EXPECT_EQ(readFile(foreign), "someone else's file");
    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/" + idB + ".qvf"), "someone else's file");
    EXPECT_EQ(readFile(sibling), "sibling");
    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/" + idA + ".qvf"), "sibling");
    // The sibling lies beside the temporary directory and not in it, so it is not cleaned up with
    // the directory and has to be removed by hand.
    QFile::remove(sibling);
}

TEST(UpgradeChain, FilesReachedThroughALinkOutOfTheFolderAreCopiedNotMoved)
{
    TemporaryDirectory dir("project");
    TemporaryDirectory outside("outside");
    const QString folder = QString::fromStdString(dir.path());
    const QString elsewhere = QString::fromStdString(outside.path());
    Properties input = versionZero(folder);
    // "old_thumbs" and a folder "linked" of the project are links to the user's own folder.
    writeFile(elsewhere + "/a.png", "user's picture");
    writeFile(elsewhere + "/labels.qvf", "user's labels");
    // The real folder has to go first, because a link cannot be created under a name that is
    // taken. Its label thumbnail goes with it, which is why that path is removed from the first
    // dataset below.
    QDir(folder + "/old_thumbs").removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/old_thumbs"));
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/linked"));
    at(input, "Project/descriptors/0").setParam("thumbnailPath", std::string("old_thumbs/a.png"));
    at(input, "Project/descriptors/0").removeParam("labelDataThumbnailPath");
    // As text, this path lies inside the project; the file it reaches does not. Judging by the
    // text alone would move the user's file away, so the link has to be resolved before choosing
    // between move and copy.
    at(input, "Project/descriptors/1").setParam("labelDataPath", std::string("linked/labels.qvf"));

    const Properties result
        = ProjectHelpers::updateToLatestVersion(folder, input, nullptr, fakeImageHooks());

    const QString layerId
        = QString::fromStdString(text(at(result, "project/pixelwiseLayers/0"), "id"));
    const QString idA
        = QString::fromStdString(text(at(result, "project/descriptors/0"), "identifier"));
    const QString idB
        = QString::fromStdString(text(at(result, "project/descriptors/1"), "identifier"));
    // The originals are read through their real location and not through the links, so the check
    // does not depend on whether the links survived the upgrade.
    EXPECT_EQ(readFile(elsewhere + "/a.png"), "user's picture");
    EXPECT_EQ(readFile(elsewhere + "/labels.qvf"), "user's labels");
    EXPECT_EQ(readFile(folder + "/thumbnails/data/" + idA + ".png"), "user's picture");
    EXPECT_EQ(readFile(folder + "/labels/" + layerId + "/" + idB + ".qvf"), "user's labels");
}

}  // namespace
