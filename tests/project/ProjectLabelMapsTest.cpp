/*
 * Checks how a project takes in label map files and how it renders thumbnails that are missing.
 * The parameterised test writes a file through its case, hands it to addLabelMapToProject, and
 * then finds either the expected error with nothing left on disk or a normalised 8-bit label set
 * in layer 0. The second test stores images and a label map, deletes the thumbnails folder and
 * lets generateMissingThumbnails fill it again. Both build their input with writeLabelFile, whose
 * default size matches the 8 x 6 x 4 images of 3 frames used here.
 */
#include "project/ProjectLabelMaps.h"

#include "LoadedProjectFixture.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "io/ImageLoading.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Quarvex {
namespace {

/// A label file of 3 frames of w x h x s voxels and the given pixel type, named "scan labels",
/// with value `value` at voxel (1, 2, 1) of frame 1.
template <class T>
QString writeLabelFile(const QString &path, PixelType type, T value, int w = 8, int h = 6,
                       int s = 4)
{
    SharedImageSet labels;
    for (int frame = 0; frame < 3; ++frame) {
        // T and the pixel type are passed separately, so a caller has to keep them in step, as in
        // uint16_t with PixelType::UInt16.
        auto pixels = TypedImage<T>::zeros(ImageDescriptor(type, w, h, s));
        if (frame == 1)
            pixels->at(1, 2, 1) = value;
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0), true);
        labels.add(shared);
    }
    // This name comes back in the message about an incompatible size, so the text expected there
    // depends on it.
    labels.setName("scan labels");
    EXPECT_TRUE(IO::saveSharedImageSetToQvf(labels, path, true, nullptr));
    return path;
}

struct LabelFileCase
{
    // Becomes the suffix of the test's name, so it must be unique and may hold only letters,
    // digits and underscores.
    const char *name;
    std::function<QString(const QString &)> write;  ///< writes the file at the path
    std::string error;                              ///< empty: stored; "{path}" is replaced
};

class ProjectLabelMapsTest : public Testing::LoadedProjectFixture,
                             public ::testing::WithParamInterface<LabelFileCase>
{
protected:
    void SetUp() override
    {
        createProject();
        // The same frame count and size as the defaults of writeLabelFile, so a label file fits
        // unless its case asks for another size.
        m_image = Testing::makeCt(3, 8, 6, 4);
        m_record = addDataset("Scan", m_image.get());
    }

    std::unique_ptr<SharedImageSet> m_image;
    // Set by addDataset and not deleted here; the image above, in contrast, is owned by the
    // fixture.
    DataDescriptor *m_record = nullptr;
};

TEST_P(ProjectLabelMapsTest, LabelFileIsNormalisedCheckedAndStoredInLayerZero)
{
    // The missing_file case returns the path without writing to it, which is how the loading error
    // is reached.
    const QString path = GetParam().write(QString::fromStdString(m_dir.file("in.qvf")));
    const auto &layer0 = *m_record->pixelwise(0);
    const auto &layer1 = *m_record->pixelwise(1);

    const auto result = m_project->addLabelMapToProject(*m_image, m_record, path, nullptr);

    std::string expected = GetParam().error;
    // The path lies in the test's own folder and is known only at run time, so the table holds a
    // placeholder; 6 is the length of "{path}".
    if (const auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path.toStdString());
    if (!expected.empty()) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expected);
        // A refused file must leave no trace: no stored data, no thumbnail and no change in the
        // record.
        EXPECT_FALSE(QFileInfo::exists(layer0.dataPath()));
        EXPECT_FALSE(QFileInfo::exists(layer0.thumbnailPath()));
        EXPECT_FALSE(layer0.hasData());
        return;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(layer0.hasData());
    EXPECT_EQ(layer0.fileTimestamp(), 1u);
    EXPECT_TRUE(QFileInfo::exists(layer0.thumbnailPath()));
    EXPECT_FALSE(layer1.hasData());
    EXPECT_FALSE(QFileInfo::exists(layer1.dataPath()));

    // Reads the stored file back from disk, so the checks below cover what was saved and not just
    // what the record says.
    const auto stored = IO::loadSharedImageSetFromPath(layer0.dataPath(), {}, nullptr, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get(1)->descriptor().pixelType, PixelType::UInt8);
    EXPECT_EQ(stored->modality(), Data::Modality::Label);
    std::vector<uint8_t> frame1(8 * 6 * 4, 0);
    // Voxels are laid out with x running fastest, then y, then the slice: voxel (1, 2, 1) is at (1
    // * 6 + 2) * 8 + 1 = 65 of 192.
    frame1[(1 * 6 + 2) * 8 + 1] = 7;
    EXPECT_EQ(Testing::voxels(*stored, 1), frame1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProjectLabelMapsTest,
    ::testing::Values(
        LabelFileCase{
            "unsigned_8_bit",
            [](const QString &p) { return writeLabelFile<uint8_t>(p, PixelType::UInt8, 7); }, ""},
        LabelFileCase{
            "unsigned_16_bit_narrowed",
            [](const QString &p) { return writeLabelFile<uint16_t>(p, PixelType::UInt16, 7); }, ""},
        LabelFileCase{
            "unsigned_16_bit_above_255_refused",
            [](const QString &p) { return writeLabelFile<uint16_t>(p, PixelType::UInt16, 300); },
            "Cannot load label maps due to invalid values (must be between 0 and 250)."},
        LabelFileCase{
            "signed_16_bit_in_range",
            [](const QString &p) { return writeLabelFile<int16_t>(p, PixelType::Int16, 7); }, ""},
        LabelFileCase{
            "signed_16_bit_out_of_range",
            [](const QString &p) { return writeLabelFile<int16_t>(p, PixelType::Int16, -3); },
            "Label Map Conversion:failed to convert signed label map to unsigned "
            "char type"},
        LabelFileCase{"other_size",
                      [](const QString &p) {
                          // Width and height fit the image, but 3 slices stand against its 4,
                          // which is enough to be refused.
                          return writeLabelFile<uint8_t>(p, PixelType::UInt8, 7, 8, 6, 3);
                      },
                      "Could not upload label map scan labels for data Scan: label map is "
                      "incompatible with data."},
        LabelFileCase{"missing_file", [](const QString &p) { return p; },
                      "Could not load label map from {path}"}),
    [](const auto &info) { return std::string(info.param.name); });

// Adds nothing to the base fixture; it keeps these tests out of the parameterised suite and leaves
// creating the project to the test.
class ProjectThumbnailsTest : public Testing::LoadedProjectFixture
{
};

TEST_F(ProjectThumbnailsTest, MissingThumbnailsComeBackOnlyWhereDataExists)
{
    createProject();
    // The image is a temporary that is gone after this statement, so the later rendering cannot
    // use this object.
    DataDescriptor *windowed = addDataset("Windowed", Testing::makeCt(3, 8, 6, 4).get());
    ViewerMetadata windowing = windowed->viewerMetadata();
    windowing.window2d = 40.0;
    windowing.level2d = 120.0;
    // viewerMetadata() was copied above, so the changed window reaches the record only through
    // this call.
    DataDescriptor::WriteBack(*windowed).setViewerMetadata(windowing);
    DataDescriptor *plain = addDataset("Plain", Testing::makeCt(1, 5, 5, 2).get());
    DataDescriptor *lost = addDataset("Lost", nullptr);
    const QString labels = QString::fromStdString(m_dir.file("labels.qvf"));
    writeLabelFile<uint8_t>(labels, PixelType::UInt8, 1);
    ASSERT_TRUE(
        m_project->addLabelMapToProject(*Testing::makeCt(3, 8, 6, 4), windowed, labels, nullptr));
    // Storing a label map already writes its thumbnail. With the folder gone, a picture found
    // later must come from the call below.
    ASSERT_TRUE(QDir(m_folder + "/thumbnails").removeRecursively());

    m_project->generateMissingThumbnails(nullptr);

    for (const DataDescriptor *record : {windowed, plain}) {
        QImage picture(record->thumbnailPath());
        ASSERT_FALSE(picture.isNull()) << record->name().toStdString();
        // The longer side is scaled to 400 whatever the image size, here for both 8 x 6 and 5 x 5
        // pixels.
        EXPECT_EQ(std::max(picture.width(), picture.height()), 400);
    }
    // Label thumbnails are smaller. A missing file would give a null image of width 0 and fail
    // here as well.
    EXPECT_EQ(QImage(windowed->pixelwise(0)->thumbnailPath()).width(), 200);
    // No image, no layer data: nothing to render.
    EXPECT_FALSE(QFileInfo::exists(lost->thumbnailPath()));
    EXPECT_FALSE(QFileInfo::exists(windowed->pixelwise(1)->thumbnailPath()));
    EXPECT_FALSE(QFileInfo::exists(plain->pixelwise(0)->thumbnailPath()));

    // Thumbnails that exist are left alone.
    const QByteArray before = Testing::readFile(plain->thumbnailPath());
    // Another window is set so that rendering again would be likely to change the picture;
    // identical bytes then show that the existing file was kept.
    ViewerMetadata changed = plain->viewerMetadata();
    changed.window2d = 1.0;
    changed.level2d = 1.0;
    DataDescriptor::WriteBack(*plain).setViewerMetadata(changed);
    m_project->generateMissingThumbnails(nullptr);
    EXPECT_EQ(Testing::readFile(plain->thumbnailPath()), before);
}

}  // namespace
}  // namespace Quarvex
