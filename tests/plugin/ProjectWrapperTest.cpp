/*
 * Exercises the project wrapper against sample projects on disk: opening and locking, exchanging
 * datasets with the host, and keeping the landmark layer file intact. The tests often use one
 * wrapper to prepare or look up something, let it go out of scope, and open another, so that what
 * they check has come from the project folder and not from memory. Landmark checks compare raw
 * file bytes where nothing may change, and parsed annotations where one point has moved.
 */
#include "plugin/ProjectWrapper.h"

#include "PluginTestSupport.h"
#include "dataset/DataDescriptor.h"
#include "io/GeometricAnnotationFiles.h"
#include "plugin/ui/ProjectDataAlgorithms.h"
#include "project/Project.h"

#include <Quarvex/Data/PointsStorageComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Vindra::ProjectWrapper;

// Raw bytes are compared, so even a change in formatting shows; a file that cannot be opened gives
// an empty array.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProjectWrapperTest : public ::testing::Test
{
protected:
    Testing::TemporaryDirectory dir;
    QString folder() const { return QString::fromStdString(dir.path()) + "/project"; }
};

TEST_F(ProjectWrapperTest, OpensProjectsAndRefusesWhatIsNoneOrLocked)
{
    PluginTesting::writeProject(folder(), 2);
    {
        // Capturing starts before the loads, so that the warning from the second one is recorded.
        Testing::LogCapture log;
        ProjectWrapper wrapper;
        EXPECT_FALSE(wrapper.load(dir.path() + "/missing"));
        EXPECT_FALSE(wrapper.load(dir.path()));  // a folder without a project
        EXPECT_TRUE(log.contains(Log::Warning, "Vindra.ProjectWrapper",
                                 "The folder " + dir.path() + " does not contain a project"));
        ASSERT_TRUE(wrapper.load(folder().toStdString()));
        EXPECT_FALSE(wrapper.load(folder().toStdString()));  // one project per wrapper
        EXPECT_FALSE(QFile::exists(folder() + "/lock"));     // no lock unless asked for
    }
    // With the lock asked for, a lock that exists is someone else's: refused and kept.
    QFile lock(folder() + "/lock");
    // An empty file made by hand plays the part of another user's lock; closing the handle leaves
    // the file in place.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    {
        ProjectWrapper wrapper;
        wrapper.lockProject = true;
        EXPECT_FALSE(wrapper.load(folder().toStdString()));
    }
    // Checked after the refused wrapper is gone: its destruction must not remove a lock it did not
    // take.
    EXPECT_TRUE(QFile::exists(folder() + "/lock"));
    QFile::remove(folder() + "/lock");
    {
        ProjectWrapper wrapper;
        wrapper.lockProject = true;
        ASSERT_TRUE(wrapper.load(folder().toStdString()));
        EXPECT_TRUE(QFile::exists(folder() + "/lock"));
    }
    // The wrapper that took the lock releases it when it is destroyed at the end of the block.
    EXPECT_FALSE(QFile::exists(folder() + "/lock"));
}

TEST_F(ProjectWrapperTest, LoadsDatasetsAsHostDataAndAddsAndUpdatesFromHostImages)
{
    PluginTesting::writeProject(folder(), 2);
    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder().toStdString()));
    // The same pointer is expected, so the search returns the project's own descriptor and not a
    // copy; an unknown name gives null.
    EXPECT_EQ(wrapper.findData("Case 002"), wrapper.project()->descriptors()[1].get());
    EXPECT_EQ(wrapper.findData("Case 9"), nullptr);

    OwningDataList copies = wrapper.loadData("Case 001", true, false);
    ASSERT_GE(copies.size(), 1);
    auto *image = static_cast<SharedImageSet *>(copies.get(0));
    EXPECT_EQ(image->name(), "Case 001");
    // These two properties tie a host image back to its dataset and its project folder.
    EXPECT_EQ(image->properties().param<std::string>("id", ""),
              wrapper.findData("Case 001")->identifier().toStdString());
    EXPECT_EQ(image->properties().param<std::string>("projectDir", ""),
              wrapper.project()->settings().path.toStdString());

    const DataList current = wrapper.loadAsCurrent(wrapper.findData("Case 002"));
    // Image and label map come as a pair, the label map second; its name joins with an underscore,
    // unlike the "Case 001 labels" of the generated workspace.
    ASSERT_EQ(current.getImages().size(), 2u);
    EXPECT_EQ(current.getImages()[1]->name(), "Case 002_labels");

    // A host image of a file: added once, then updated in place when it brings a change.
    const std::string file = dir.path() + "/host.nii";
    // Nothing here clears the "Case 001" id from the image, yet with a new file name it is added
    // as a third dataset.
    image->properties().setParam("filename", file);
    NiftiIoAlgorithm writer(DataList{image});
    // The file is written before the image is added, so that its path names a real file.
    writer.setLocation(file);
    writer.compute();
    ASSERT_EQ(writer.status(), 0);
    wrapper.copyData = false;
    DataDescriptor *added = wrapper.addData(*image, nullptr, {}, std::string());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(wrapper.project()->descriptors().size(), 3u);
    // A null result means that nothing changed; an addition or an update returns the descriptor.
    // The same image with a new comment therefore gives back the earlier pointer, and the count
    // stays at 3.
    EXPECT_EQ(wrapper.addData(*image, nullptr, {}, std::string()), nullptr);  // nothing new
    EXPECT_EQ(wrapper.addData(*image, nullptr, {}, "reviewed"), added);
    EXPECT_EQ(wrapper.project()->descriptors().size(), 3u);
    EXPECT_EQ(added->comments(), "reviewed");
    EXPECT_TRUE(wrapper.save());

    // A second wrapper reads the folder afresh, which shows that the save reached the disk. Both
    // can be open together because neither asks for the lock.
    ProjectWrapper reopened;
    ASSERT_TRUE(reopened.load(folder().toStdString()));
    EXPECT_EQ(reopened.project()->descriptors().size(), 3u);
}

// The layer file holds landmarks of types Tip and Apex, a box and a ruler line.
TEST_F(ProjectWrapperTest, LandmarksRoundTripKeepsTheFileAndMovingOneKeepsBoxesAndLines)
{
    PluginTesting::writeProject(folder(), 1, Testing::SampleLayers::LabelsAndMarks);
    QString layerFile;
    {
        ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder().toStdString()));
        // Only the path is kept: this wrapper is gone before the file is rewritten, and the one
        // opened below reads the new content.
        layerFile = wrapper.findData("Case 001")->geometricAnnotations()->dataPath();
    }
    IO::GeometricAnnotationFrames frames(1);
    GeometricAnnotation tip, apex, box, ruler;
    tip.type = 0;
    tip.geometry = Eigen::Vector3d(1, 2, 3);
    apex.type = 1;
    apex.geometry = Eigen::Vector3d(4, 5, 6);
    box.type = 2;
    box.geometry = Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(5, 5, 5));
    ruler.type = 3;
    ruler.geometry = Geometry::LineSegment(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(9, 0, 0));
    // One frame holds all four annotations, mixing the two points with shapes that the host's
    // point list cannot carry.
    frames[0] = {tip, apex, box, ruler};
    ASSERT_TRUE(IO::saveGeometricAnnotations(frames, layerFile));
    const QByteArray before = fileBytes(layerFile);

    ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder().toStdString()));
    OwningDataList loaded = wrapper.loadData("Case 001", false, false);
    auto *image = static_cast<SharedImageSet *>(loaded.get(0));
    ASSERT_NE(image, nullptr);
    auto *storage = image->components().get<PointsStorageComponent>();
    ASSERT_NE(storage, nullptr);
    PointsOnImage *points = storage->getOrCreate<PointsOnImage>("SweepPointCorr", *image);
    // Four annotations are in the file, but only the two landmarks become points; the box and the
    // line have to survive a save without being in this list.
    ASSERT_EQ(points->points().size(), 2u);

    // Saving unmoved points must leave the file as it was, byte for byte.
    EXPECT_TRUE(wrapper.saveLandmarks(image));
    EXPECT_EQ(fileBytes(layerFile), before);

    // Move the first landmark.
    const auto kept = points->points();
    // The points are taken before this call, because it empties the list they are read from. They
    // are then put back in the same order, the first one shifted.
    points->clear();
    points->addImagePoint(kept[0].position + Eigen::Vector3d(10, 0, 0), kept[0].frame);
    points->addImagePoint(kept[1].position, kept[1].frame);
    ASSERT_TRUE(wrapper.saveLandmarks(image));
    const auto types = wrapper.project()->geometricAnnotations()->types();
    auto after = IO::loadGeometricAnnotations(layerFile, 1, types);
    ASSERT_TRUE(after);
    int boxes = 0, lines = 0, landmarks = 0;
    bool moved = false;
    for (const GeometricAnnotation &annotation : after.value()[0]) {
        boxes += std::holds_alternative<Geometry::AlignedBox>(annotation.geometry) ? 1 : 0;
        lines += std::holds_alternative<Geometry::LineSegment>(annotation.geometry) ? 1 : 0;
        if (const auto *p = std::get_if<Eigen::Vector3d>(&annotation.geometry)) {
            ++landmarks;
            // Tip started at (1, 2, 3) and was shifted by (10, 0, 0), which gives (11, 2, 3). One
            // match anywhere in the frame is enough, so the order in the file does not matter.
            moved = moved || p->isApprox(Eigen::Vector3d(11, 2, 3));
        }
    }
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(landmarks, 2);
    EXPECT_TRUE(moved);
}

// The image is loaded while the layer file is still good; the file is damaged afterwards, and the
// update has to end in an error without overwriting what it could not read.
TEST_F(ProjectWrapperTest, AnUnreadableLandmarkFileInAppendModeIsKeptAndTheRunFails)
{
    PluginTesting::writeProject(folder(), 1, Testing::SampleLayers::LabelsAndMarks);
    QString layerFile;
    std::string original;
    // Declared outside the block so that the image outlives the wrapper it was loaded with.
    OwningDataList loaded;
    {
        ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder().toStdString()));
        DataDescriptor *descriptor = wrapper.findData("Case 001");
        layerFile = descriptor->geometricAnnotations()->dataPath();
        original = descriptor->originalDataPath().toStdString();
        loaded = wrapper.loadData(descriptor, false, false);
    }
    QFile damaged(layerFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Opening for writing has emptied the file, and this text stops inside an attribute value, so
    // it cannot be parsed.
    damaged.write("<properties name=\"broken");
    damaged.close();
    const QByteArray before = fileBytes(layerFile);

    auto *image = static_cast<SharedImageSet *>(loaded.get(0));
    // The original data path lets the algorithm match the image to the existing dataset, making
    // the run an update and not an addition.
    image->properties().setParam("filename", original);
    AddDataToProjectAlgorithm add(image, nullptr);
    add.projectPath.setValue(folder().toStdString());
    add.comment.setValue("checked");  // makes the update a change
    add.compute();
    EXPECT_EQ(add.status(), Algorithm::Error);
    EXPECT_EQ(fileBytes(layerFile), before);
}

}  // namespace
}  // namespace Quarvex
