/*
 * Tests the check that a label map fits an image, the creation of a fitting one, the repair of one
 * that does not fit, and the lookup of values at world positions. Two helpers build small images,
 * from which a table of cases derives label maps that are slightly wrong and names the verdict
 * expected for each. The creation and resampling tests pass their result back through the same
 * check in its strict form, so a fault in the check can show up there too. Expected voxels are few
 * enough to work out by hand.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Quarvex;

namespace {

std::shared_ptr<SharedImage> frame(PixelType type, int w, int h, int s, int channels = 1,
                                   Eigen::Vector3d spacing = {1.0, 1.0, 1.0})
{
    ImageDescriptor d(type, w, h, s, channels);
    d.setSpacing(spacing, true);
    return std::make_shared<SharedImage>(MemImage::create(d));
}

// The frames are alike, with 1 mm spacing, and count as labels unless another modality is given.
// Cases that need an odd frame start with one frame and add the second by hand.
std::unique_ptr<SharedImageSet> set(int frames, PixelType type, int w, int h, int s,
                                    Data::Modality modality = Data::Modality::Label)
{
    auto result = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
        result->add(frame(type, w, h, s));
    result->setModality(modality);
    return result;
}

struct VerdictCase
{
    // Becomes the suffix of the test's name, so it must be unique and consist of letters, digits
    // and underscores.
    const char *name;
    // A factory and not the image itself: gtest copies its parameters, and a unique_ptr cannot be
    // copied. The label map is built only when the test runs.
    std::function<std::unique_ptr<SharedImageSet>()> labels;
    bool lenient;
    Seg::LabelValidity want;
};

class IsCompatibleLabelMap : public ::testing::TestWithParam<VerdictCase>
{
};

// The reference image: 2 frames of 4 x 3 x 2 CT voxels, spacing 1 mm.
TEST_P(IsCompatibleLabelMap, ReportsFirstFailingCheck)
{
    const auto image = set(2, PixelType::Int16, 4, 3, 2, Data::Modality::CT);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *GetParam().labels(), GetParam().lenient),
              GetParam().want);
}

// Two cases carry two faults to pin the order of the checks: the UInt16 map is also 9 wide, and
// the single-frame map is also 8 wide. The faults placed in the second frame show that checking
// does not stop at the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsCompatibleLabelMap,
    ::testing::Values(
        VerdictCase{"matching", [] { return set(2, PixelType::UInt8, 4, 3, 2); }, false,
                    Seg::Valid},
        VerdictCase{"not_marked_as_labels",
                    [] { return set(2, PixelType::UInt8, 4, 3, 2, Data::Modality::NA); }, false,
                    Seg::InvalidModality},
        VerdictCase{"lenient_ignores_modality",
                    [] { return set(2, PixelType::UInt8, 4, 3, 2, Data::Modality::NA); }, true,
                    Seg::Valid},
        VerdictCase{"type_before_size", [] { return set(2, PixelType::UInt16, 9, 3, 2); }, true,
                    Seg::NotUInt8},
        VerdictCase{"two_channels",
                    [] {
                        auto s = set(1, PixelType::UInt8, 4, 3, 2);
                        s->add(frame(PixelType::UInt8, 4, 3, 2, 2));
                        return s;
                    },
                    true, Seg::NotSingleChannel},
        VerdictCase{"frame_count_before_size", [] { return set(1, PixelType::UInt8, 8, 3, 2); },
                    true, Seg::FrameCountMismatch},
        VerdictCase{"second_frame_smaller",
                    [] {
                        auto s = set(1, PixelType::UInt8, 4, 3, 2);
                        s->add(frame(PixelType::UInt8, 4, 3, 1));
                        return s;
                    },
                    true, Seg::SizeMismatch},
        VerdictCase{"spacing_off",
                    [] {
                        // Off by 0.001 is rejected here and off by 0.00005 is accepted in the next
                        // case, so the tolerance lies between the two at 1 mm spacing.
                        auto s = set(1, PixelType::UInt8, 4, 3, 2);
                        s->add(frame(PixelType::UInt8, 4, 3, 2, 1, {1.0, 1.001, 1.0}));
                        return s;
                    },
                    false, Seg::WrongSpacing},
        VerdictCase{"spacing_within_tolerance",
                    [] {
                        auto s = set(1, PixelType::UInt8, 4, 3, 2);
                        s->add(frame(PixelType::UInt8, 4, 3, 2, 1, {1.0, 1.00005, 1.0}));
                        return s;
                    },
                    false, Seg::Valid},
        VerdictCase{"lenient_ignores_spacing",
                    [] {
                        auto s = set(1, PixelType::UInt8, 4, 3, 2);
                        s->add(frame(PixelType::UInt8, 4, 3, 2, 1, {2.0, 1.0, 1.0}));
                        return s;
                    },
                    true, Seg::Valid}),
    [](const auto &info) { return std::string(info.param.name); });

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return m;
}

TEST(CreateCompatibleLabelMap, CopiesGridAndFocusAndMarksLabels)
{
    auto image = set(3, PixelType::Float, 5, 4, 2, Data::Modality::MRI);
    // Only frame 1 gets its own pose and spacing, so a copy that used frame 0 for all frames would
    // be noticed.
    image->setMatrix(translation(1, 2, 3), 1);
    image->get(1)->setSpacing({0.5, 0.5, 2.0}, true);
    image->selection().setFocus(1);

    const auto labels = Seg::createCompatibleLabelMap(*image);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, false), Seg::Valid);
    EXPECT_EQ(labels->selection().focus(), 1);
    EXPECT_EQ(labels->matrix(1), translation(1, 2, 3));
    ASSERT_NE(labels->components().get<LabelDataComponent>(), nullptr);
    // The last voxel of the last frame, for a grid of 5 x 4 x 2: the new map must be zeroed to its
    // end.
    EXPECT_EQ(labels->get(2)->mem()->valueAt(4, 3, 1), 0.0);
}

// A 2 x 1 x 1 label map with labels 3 and 7 resampled onto a 4 x 1 x 1 image of half the spacing
// covering the same extent: each label covers two target voxels.
TEST(EnsureCompatibleLabelMap, ResamplesConvertsAndFixesFrameCount)
{
    auto image = set(2, PixelType::Int16, 4, 1, 1, Data::Modality::CT);
    for (int i = 0; i < 2; ++i)
        image->get(i)->setSpacing({0.5, 1.0, 1.0}, true);
    image->selection().setFocus(1);

    auto labels = std::make_unique<SharedImageSet>();
    // 16 bits are needed to hold the 300 set below, which also makes the type conversion part of
    // the test.
    auto source = frame(PixelType::UInt16, 2, 1, 1);
    source->mem()->setValueAt(0, 0, 0, 0, 3);
    source->mem()->setValueAt(1, 0, 0, 0, 300);  // clamped to the 8-bit range
    labels->add(source);

    Seg::ensureCompatibleLabelMap(*image, *labels);

    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, false), Seg::Valid);
    const MemImage &first = *labels->get(0)->mem();
    // With both images centred on the origin, the target voxels lie at -0.75, -0.25, 0.25 and 0.75
    // mm and the source voxels at -0.5 and 0.5. The nearest source is the first for two targets
    // and the second for the other two; 300 arrives as 255.
    EXPECT_EQ((std::vector<double>{first.valueAt(0, 0, 0), first.valueAt(1, 0, 0),
                                   first.valueAt(2, 0, 0), first.valueAt(3, 0, 0)}),
              (std::vector<double>{3, 3, 255, 255}));
    EXPECT_EQ(labels->get(1)->mem()->valueAt(2, 0, 0), 0.0);  // added frame is empty
    // The label map came with one frame, so focus 1 is possible only once the second has been
    // added.
    EXPECT_EQ(labels->selection().focus(), 1);
}

TEST(EnsureCompatibleLabelMap, DropsExtraFramesAndTakesMatrices)
{
    auto image = set(1, PixelType::UInt8, 3, 3, 1, Data::Modality::CT);
    image->setMatrix(translation(5, 0, 0));
    auto labels = set(3, PixelType::UInt8, 3, 3, 1, Data::Modality::NA);
    labels->get(0)->mem()->setValueAt(1, 1, 0, 0, 4);

    Seg::ensureCompatibleLabelMap(*image, *labels);

    ASSERT_EQ(labels->size(), 1);
    EXPECT_EQ(labels->modality(), Data::Modality::Label);
    EXPECT_EQ(labels->matrix(0), translation(5, 0, 0));
    // The voxel keeps its index although the pose moved by 5 mm: with an equal grid the image's
    // matrix is taken over and the labels are not resampled in world space.
    EXPECT_EQ(labels->get(0)->mem()->valueAt(1, 1, 0), 4.0);
}

// 3 x 3 x 1 image, 1 mm, identity pose: pixel (x, y) is centred on world (x - 1, y - 1, 0).
TEST(GetValueAt, NearestVoxelInsideAndNothingOutside)
{
    auto image = set(1, PixelType::UInt8, 3, 3, 1);
    image->get(0)->mem()->setValueAt(2, 0, 0, 0, 9);

    // World (0.6, -1.4) is pixel (1.6, -0.4), which rounds to (2, 0), the voxel set to 9.
    EXPECT_EQ(Seg::getValueAt(*image, Eigen::Vector3d(0.6, -1.4, 0.2)), 9.0);
    // Pixel 2.6 lies beyond 2.5, the outer face of the last voxel.
    EXPECT_EQ(Seg::getValueAt(*image, Eigen::Vector3d(1.6, 0.0, 0.0)), std::nullopt);
    EXPECT_EQ(Seg::getValueAt(SharedImageSet(), Eigen::Vector3d::Zero()), std::nullopt);

    // The same point gives voxel 1 here but voxel 2 in getValueAt(), so the two results must not
    // be mixed.
    EXPECT_EQ(Seg::getPixelCoordinatesAt(*image->get(0), Eigen::Vector3d(0.6, -1.4, 0.2)),
              Eigen::Vector3i(1, 0, 0));  // 1.6 truncates to 1
    // Pixel -0.6 would truncate to 0, so the bounds have to be tested before the conversion to
    // integers.
    EXPECT_EQ(Seg::getPixelCoordinatesAt(*image->get(0), Eigen::Vector3d(-1.6, 0.0, 0.0)),
              std::nullopt);
}

}  // namespace
