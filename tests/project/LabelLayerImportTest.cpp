#include "ImportTestProject.h"
#include "io/ImageLoading.h"
#include "project/ProjectImport.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <map>

namespace Quarvex {
namespace {

/// One linked dataset (8 x 6 x 4 voxels, 0.5 x 0.5 x 2 mm) whose organs layer already holds
/// Lesion (2) in column 7.
class LabelLayerImportTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        ASSERT_EQ(
            m_project->import({entry(writeImage("a.nii"))}, false, LayersToModify::All, nullptr)
                .importedDatasets,
            1);
        m_record = m_project->descriptors().front().get();
        m_image = m_record->loadImage(nullptr);
        ASSERT_NE(m_image, nullptr);
        auto existing = Seg::createCompatibleLabelMap(*m_image);
        for (int y = 0; y < 6; ++y)
            existing->mem(0)->setValueAt(7, y, 1, 0, 2);
        ASSERT_TRUE(m_record->pixelwise(0)->saveLabelMap(*existing, true, "", nullptr));
    }

    /// A label map on the image's grid (or `factor` times coarser) with `value` in column 0 and
    /// the given label names.
    std::unique_ptr<SharedImageSet> labelMap(std::map<int, std::string> names, int value = 5,
                                             int factor = 1)
    {
        auto labels = Seg::createCompatibleLabelMap(*m_image);
        if (factor != 1) {
            auto coarse = TypedImage<uint8_t>::zeros(
                ImageDescriptor(PixelType::UInt8, 8 / factor, 6 / factor, 4 / factor));
            labels->get(0)->update(std::move(coarse));
            labels->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0) * factor, true);
        }
        const ImageDescriptor &d = labels->get(0)->mem()->descriptor();
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                labels->mem(0)->setValueAt(0, y, z, 0, value);
        if (!names.empty()) {
            auto *component = labels->components().getOrCreate<LabelDataComponent>();
            for (const auto &[label, name] : names) {
                auto config = LabelDataComponent::defaultLabelConfig(label);
                config.name = name;
                component->setLabelConfig(label, config);
            }
        } else {
            labels->components().remove(labels->components().get<LabelDataComponent>());
        }
        return labels;
    }

    std::unique_ptr<SharedImageSet> organs() const
    {
        return IO::loadSharedImageSetFromPath(m_record->pixelwise(0)->dataPath(), QString(),
                                              nullptr, nullptr);
    }

    DataDescriptor *m_record = nullptr;
    std::unique_ptr<SharedImageSet> m_image;
};

TEST_F(LabelLayerImportTest, LabelsMatchByNameAndClearTheirOldVoxels)
{
    // " LIVER " is Liver (1) of the organs layer; "Lesion" is configured but holds no voxel, so
    // the old lesion voxels go; "Spleen" is in no layer.
    auto labels = labelMap({{5, " LIVER "}, {6, "Lesion"}, {7, "Spleen"}});
    ASSERT_TRUE(m_record->importPixelwiseLayers({labels.get()}, LayersToModify::All, nullptr));
    const auto stored = organs();
    EXPECT_EQ(stored->mem(0)->valueAt(0, 3, 2), 1);
    EXPECT_EQ(stored->mem(0)->valueAt(7, 3, 1), 0);
    EXPECT_FALSE(m_record->pixelwise(1)->hasData());

    // A coarser grid is resampled onto the image first.
    auto coarse = labelMap({{5, "Liver"}}, 5, 2);
    ASSERT_TRUE(m_record->importPixelwiseLayers({coarse.get()}, LayersToModify::All, nullptr));
    EXPECT_EQ(organs()->mem(0)->valueAt(1, 3, 2), 1);
}

TEST_F(LabelLayerImportTest, RefusalsWriteNothing)
{
    struct Case
    {
        const char *name;
        std::unique_ptr<SharedImageSet> labels;
        LayersToModify layers;
        std::string log;
    };
    Case cases[] = {
        {"no name matches", labelMap({{5, "Spleen"}}), LayersToModify::All,
         "Could not map any labelmap to the project."},
        {"no label configuration", labelMap({}), LayersToModify::All,
         "Layers cannot be imported: Layer is missing a LabelDataComponent, cannot import"},
        {"bone is not in the active layer", labelMap({{5, "Bone"}}), LayersToModify::Active,
         "Could not map any labelmap to the project."},
    };
    const QByteArray before = [this] {
        QFile file(m_record->pixelwise(0)->dataPath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log(Log::globalLevel());
        EXPECT_FALSE(m_record->importPixelwiseLayers({c.labels.get()}, c.layers, nullptr));
        EXPECT_TRUE(log.contains(Log::Error, "", c.log));
        QFile file(m_record->pixelwise(0)->dataPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        EXPECT_FALSE(m_record->pixelwise(1)->hasData());
    }
}

/// Volumes of a million voxels and more are mapped in blocks of slices on several threads: every
/// slice, including the last ones of an uneven split, gets the imported labels and loses the
/// old ones.
class LargeLabelLayerImportTest : public Testing::ImportTestProject
{
};

TEST_F(LargeLabelLayerImportTest, EverySliceIsMapped)
{
    constexpr int kWidth = 128, kHeight = 128, kSlices = 67;
    auto image = Testing::makeSet<int16_t>(1, kWidth, kHeight, kSlices,
                                           [](size_t i, int) { return int(i % 1000); });
    const std::string imagePath = m_data.toStdString() + "/large.nii";
    Testing::writeNifti(*image, imagePath);
    ASSERT_EQ(m_project
                  ->import({entry(QString::fromStdString(imagePath))}, false, LayersToModify::All,
                           nullptr)
                  .importedDatasets,
              1);
    DataDescriptor *record = m_project->descriptors().front().get();
    const auto loaded = record->loadImage(nullptr);
    ASSERT_NE(loaded, nullptr);

    // Lesion (2) in the last column of the organs layer; the import clears it.
    auto existing = Seg::createCompatibleLabelMap(*loaded);
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kHeight; ++y)
            existing->mem(0)->setValueAt(kWidth - 1, y, z, 0, 2);
    ASSERT_TRUE(record->pixelwise(0)->saveLabelMap(*existing, true, "", nullptr));

    // Liver as 5 in the first column of the imported map, Lesion configured but empty.
    auto labels = Seg::createCompatibleLabelMap(*loaded);
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kHeight; ++y)
            labels->mem(0)->setValueAt(0, y, z, 0, 5);
    auto *component = labels->components().getOrCreate<LabelDataComponent>();
    for (const auto &[value, name] : std::map<int, std::string>{{5, "Liver"}, {6, "Lesion"}}) {
        auto config = LabelDataComponent::defaultLabelConfig(value);
        config.name = name;
        component->setLabelConfig(value, config);
    }
    ASSERT_TRUE(record->importPixelwiseLayers({labels.get()}, LayersToModify::All, nullptr));

    const auto stored = IO::loadSharedImageSetFromPath(record->pixelwise(0)->dataPath(), QString(),
                                                       nullptr, nullptr);
    ASSERT_NE(stored, nullptr);
    int wrong = 0;
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                wrong += stored->mem(0)->valueAt(x, y, z) != (x == 0 ? 1 : 0);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Quarvex
