/*
 * Exports image sets and label maps through rows of the output format table, then reads the files
 * back to compare names, order and pixel values. The first tests hand image sets straight to the
 * writers. The DatasetExport fixture builds a project on disk instead, so that the export has to
 * find the layers and the image through a dataset record. Uniform fill values tell the sets apart:
 * a wrong set or a wrong order shows up as a wrong number.
 */
#include "io/ExportWriters.h"

#include "../dataset/DataDescriptorTestProject.h"
#include "dataset/DataDescriptorIntake.h"
#include "io/ImageFormats.h"
#include "io/ImageLoading.h"
#include "io/LabelMapLoading.h"
#include "io/QvfStorage.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace Quarvex {
namespace {

// ADD_FAILURE marks the test as failed but does not leave the function, so a default row is
// returned and the caller carries on with it. The row is returned by value, which lets a test
// change its copy without affecting others.
IO::OutputFormat qvfRow()
{
    for (const IO::OutputFormat &row : IO::outputFormats()) {
        if (row.algoName == "IO.QuarvexFileIo")
            return row;
    }
    ADD_FAILURE() << "no qvf row";
    return IO::OutputFormat();
}

/// A 4×3 frame filled with `value`, as a label map when `label`.
std::unique_ptr<SharedImageSet> filled(uint8_t value, const char *name, bool label)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 3));
    mem->fill(value);
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setName(name);
    // Without a label request the modality stays as the constructor left it. The flag is what
    // separates a label map from an ordinary image in these tests.
    if (label)
        set->setModality(Modality::Label);
    return set;
}

/// The image sets of a native file, in order.
std::vector<std::unique_ptr<SharedImageSet>> readQvf(const QString &path)
{
    // A file that cannot be loaded gives an empty list and not a failure of its own, so callers
    // check the number of sets before they index into it.
    QuarvexFile file(path.toStdString());
    std::optional<OwningDataList> data = file.load();
    if (!data)
        return {};
    return data->extractAllImages();
}

TEST(ExportWriters, ImageSetThroughTheRowsWriter)
{
    Testing::TemporaryDirectory dir;
    const QString path = QString::fromStdString(dir.file("image.qvf"));
    const auto image = filled(9, "scan", false);
    ASSERT_TRUE(IO::exportSharedImageSet(*image, qvfRow(), path, nullptr));

    const auto sets = readQvf(path);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->name(), "scan");
    // Column 3, row 2 is the last pixel of the 4x3 frame, so a frame cut short would be noticed
    // here.
    EXPECT_EQ(sets[0]->mem()->valueAt(3, 2, 0), 9);
    // The native writer runs compressed: header codec 1 (zstd) at byte 12.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(16).at(12), char(1));
}

TEST(ExportWriters, LabelMapsGoInOrderWithoutTheImage)
{
    Testing::TemporaryDirectory dir;
    const QString path = QString::fromStdString(dir.file("labels.qvf"));
    const auto image = filled(9, "scan", false);
    const auto first = filled(1, "first", true), second = filled(2, "second", true);
    // The image is passed along as context for the label maps. It must not become a set of its
    // own, hence two sets and not three below.
    ASSERT_TRUE(IO::exportLabelmapLayers({first.get(), second.get()}, image.get(), qvfRow(), path,
                                         nullptr));
    const auto sets = readQvf(path);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->name(), "first");
    EXPECT_EQ(sets[1]->name(), "second");
}

TEST(ExportWriters, DicomRowWritesTheImageThenLabelMapsReferencingIt)
{
    // The rows are kept in a local variable because the iterator found below points into them and
    // is used until the end of the test.
    const auto rows = IO::outputFormats();
    const auto dicom = std::find_if(rows.begin(), rows.end(), [](const IO::OutputFormat &row) {
        return row.name == "DICOM File";
    });
    ASSERT_NE(dicom, rows.end());
    Testing::TemporaryDirectory dir;
    const QString imagePath = QString::fromStdString(dir.file("image.dcm"));
    const QString labelPath = QString::fromStdString(dir.file("labels.dcm"));
    const auto image = filled(9, "scan", false);
    auto labels = filled(0, "organ", true);
    // A single marked pixel on a background of 0 checks position as well as value: (1, 2) must
    // read back as 3 and (0, 0) as 0.
    labels->get(0)->mem()->as<uint8_t>()->at(1, 2, 0) = 3;
    ASSERT_TRUE(IO::exportSharedImageSet(*image, *dicom, imagePath, nullptr));
    // The label maps get the same image object that was exported just before, which is what lets
    // their file refer to that image.
    ASSERT_TRUE(IO::exportLabelmapLayers({labels.get()}, image.get(), *dicom, labelPath, nullptr));

    const auto readImage = IO::loadSharedImageSetFromPath(imagePath, {}, nullptr, nullptr);
    ASSERT_NE(readImage, nullptr);
    EXPECT_EQ(readImage->get(0)->mem()->valueAt(3, 2, 0), 9);
    const auto layers = IO::loadLabelmapLayers(labelPath.toStdString(), nullptr);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->get(0)->mem()->valueAt(1, 2, 0), 3);
    EXPECT_EQ(layers[0]->get(0)->mem()->valueAt(0, 0, 0), 0);
    const auto *references = layers[0]->components().get<Dicom::ReferencedInstancesComponent>();
    const auto *source = readImage->components().get<Dicom::SourceInfoComponent>();
    ASSERT_TRUE(references && source);
    // Both components come from the files that were read back, so the link is proved to survive
    // storage and not just to exist in memory.
    EXPECT_TRUE(references->isReferencing(*source));
}

TEST(ExportWriters, FailuresAreReported)
{
    Testing::TemporaryDirectory dir;
    const auto image = filled(9, "scan", false);
    // Everything but the algorithm name stays valid, so the failure can only come from looking up
    // the writer.
    IO::OutputFormat unknown = qvfRow();
    unknown.algoName = "IO.NoSuchWriter";
    EXPECT_FALSE(IO::exportSharedImageSet(*image, unknown,
                                          QString::fromStdString(dir.file("a.qvf")), nullptr));
    EXPECT_FALSE(IO::exportSharedImageSet(
        *image, qvfRow(), QString::fromStdString(dir.file("missing/a.qvf")), nullptr));
    // Neither the file of the unknown writer nor the folder "missing" may exist afterwards: this
    // export does not create parent folders.
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).isEmpty());
}

/// A local project folder with one dataset "d1" whose image the project owns, and label-map
/// layers "L0" (labels: 1 "Liver") and "L1"; no label map is stored yet.
class DatasetExport : public ::testing::Test
{
protected:
    // Prepares the layers first, then the record, then the image file. L0 is added as index 0 and
    // L1 as index 1, so setActive(1) selects L1. The active layer is deliberately not the first
    // one, otherwise an export that always took the first layer would pass.
    void SetUp() override
    {
        project = std::make_unique<Testing::TestProject>(QString::fromStdString(dir.path()));
        Testing::TestProject::addLayer(
            project->labelLayers,
            std::make_unique<ProjectContext::PixelwiseLayer>(
                QStringLiteral("Organs"), QStringLiteral("L0"),
                std::vector<ProjectLayers::PixelwiseLabelType>{
                    {-1, QStringLiteral("Liver"), 1, Eigen::Vector4d(1, 0, 0, 1)}}));
        project->addLabelLayer("L1");
        project->labelLayers.setActive(1);
        record = &project->addRecord("d1");
        // Marks the image as owned by the project, to go with the file written under the project's
        // own data folder below.
        DataDescriptorIntake::setDataSource(*record, DataSource::ownedFileSource());
        ASSERT_TRUE(QDir().mkpath(folder() + "/data"));
        ASSERT_TRUE(IO::saveSharedImageSetToQvf(*filled(9, "scan", false),
                                                folder() + "/data/d1.qvf", true, nullptr));
    }

    QString folder() const { return QString::fromStdString(dir.path()); }

    // Writes a label map filled with one value to labels/<layer>/d1.qvf, the file name being that
    // of the dataset. ASSERT_TRUE leaves just this helper when it fails: the calling test is
    // marked as failed but goes on.
    void storeLabels(const char *layer, uint8_t value)
    {
        const QString labels = folder() + "/labels/" + layer;
        ASSERT_TRUE(QDir().mkpath(labels));
        ASSERT_TRUE(IO::saveSharedImageSetToQvf(*filled(value, layer, true), labels + "/d1.qvf",
                                                true, nullptr));
    }

    // Declared before the project so that it is destroyed after it: members go in reverse order,
    // and the folder must outlive the project that works in it.
    Testing::TemporaryDirectory dir;
    std::unique_ptr<Testing::TestProject> project;
    // Points at the record that the project holds, so it is valid only as long as the project is
    // and must not be deleted.
    DataDescriptor *record = nullptr;
};

TEST_F(DatasetExport, AllLayersOrTheActiveOneWithTheirLabels)
{
    storeLabels("L0", 1);
    storeLabels("L1", 2);
    const QString all = QString::fromStdString(dir.file("all.qvf"));
    // With true, all layers are exported in project order: L0 with value 1 comes first, then L1
    // with value 2.
    ASSERT_TRUE(IO::exportLabelmapLayers(*record, true, qvfRow(), all, nullptr));
    const auto sets = readQvf(all);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->mem()->valueAt(0, 0, 0), 1);
    EXPECT_EQ(sets[1]->mem()->valueAt(0, 0, 0), 2);
    // The stored label maps were given no label names or colours, so the ones checked here have to
    // come from the layer definition made in SetUp.
    const auto *labels = sets[0]->components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->labelConfigs().at(1).name, "Liver");
    EXPECT_EQ(labels->labelConfigs().at(1).color, Eigen::Vector4d(1, 0, 0, 1));

    const QString active = QString::fromStdString(dir.file("active.qvf"));
    // With false, just the active layer is written. That is L1, so the single set must hold 2 and
    // not 1.
    ASSERT_TRUE(IO::exportLabelmapLayers(*record, false, qvfRow(), active, nullptr));
    const auto one = readQvf(active);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->mem()->valueAt(0, 0, 0), 2);
}

TEST_F(DatasetExport, NothingStoredOrNoImageIsAnError)
{
    // Must exist before the exports run in order to catch the messages they log.
    Testing::LogCapture log;
    const QString path = QString::fromStdString(dir.file("out.qvf"));
    EXPECT_FALSE(IO::exportLabelmapLayers(*record, true, qvfRow(), path, nullptr));
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "The dataset only contains empty layers which cannot be exported."));

    // Now the situation is reversed: a label map is stored, but the image it belongs to is gone.
    // The message must change with the cause.
    ASSERT_TRUE(QFile::remove(folder() + "/data/d1.qvf"));
    storeLabels("L0", 1);
    EXPECT_FALSE(IO::exportLabelmapLayers(*record, true, qvfRow(), path, nullptr));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not load dataset for export."));
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace Quarvex
