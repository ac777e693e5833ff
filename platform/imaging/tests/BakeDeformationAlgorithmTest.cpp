/*
 * Checks that baking a deformation resamples each frame through its displacement field and leaves
 * the input as it was. ramp() builds frames whose values reveal their x position and frame number,
 * and constantShift() attaches a uniform displacement along x, so expected pixels follow from
 * simple arithmetic. The tests cover nearest and linear sampling, a frame without a deformation,
 * and a null input.
 */
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BakeDeformationAlgorithm.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

std::unique_ptr<SharedImageSet> ramp(int frames)
{
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    for (int f = 0; f < frames; ++f) {
        auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 8, 4, 1));
        // Values run from 0 to 70 plus the frame number, so a mix-up of frames shows as an error
        // of 1.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                mem->at(x, y, 0) = uint8_t(10 * x + f);
        set->add(std::make_shared<SharedImage>(std::move(mem)));
    }
    return set;
}

std::shared_ptr<GlDenseDeformation> constantShift(const SharedImage &frame, float dx)
{
    auto deformation = std::make_shared<GlDenseDeformation>(&frame);
    auto *field = static_cast<float *>(deformation->displacementField().mem()->rawPointer());
    // The field holds three interleaved floats per voxel; the loop sets x and relies on y and z
    // already being zero.
    const std::size_t voxels = deformation->displacementField().descriptor().numElements() / 3;
    for (std::size_t i = 0; i < voxels; ++i)
        field[3 * i] = dx;
    // The values were written through a raw pointer, so the field has to be told that its memory
    // changed.
    deformation->displacementField().setDirtyMem();
    return deformation;
}

// output(x) = input(x + d): a displacement of +2 mm moves the content 2 voxels to the left; the
// voxels whose source lies outside become 0; a frame without a deformation is copied; the input
// keeps its pixels and its deformation.
TEST(BakeDeformationAlgorithm, ResamplesEachFrameThroughItsDeformation)
{
    auto set = ramp(2);
    set->get(0)->setDeformation(constantShift(*set->get(0), 2.0f));
    BakeDeformationAlgorithm bake(set.get(), nullptr);
    bake.setNearestInterpolation(true);
    bake.setAdjustSize(false);
    bake.compute();
    ASSERT_EQ(bake.status(), Algorithm::Success);
    auto out = bake.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->modality(), Data::Modality::Label);
    for (int x = 0; x < 8; ++x) {
        // At x = 5 the source is voxel 7, giving 70; at x = 6 it would be voxel 8, past the last
        // one, giving 0.
        EXPECT_EQ(out->mem(0)->valueAt(x, 2, 0), x < 6 ? 10 * (x + 2) : 0) << x;
        EXPECT_EQ(out->mem(1)->valueAt(x, 2, 0), 10 * x + 1) << x;
        EXPECT_EQ(set->mem(0)->valueAt(x, 2, 0), 10 * x) << x;
    }
    EXPECT_FALSE(out->get(0)->deformation());
    EXPECT_TRUE(set->get(0)->deformation());
}

TEST(BakeDeformationAlgorithm, LinearInterpolatesBetweenVoxels)
{
    auto set = ramp(1);
    set->get(0)->setDeformation(constantShift(*set->get(0), 0.5f));
    BakeDeformationAlgorithm bake(set.get());
    bake.compute();
    auto out = bake.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    // Voxel 3 samples position 3.5, halfway between 30 and 40; nearest sampling could not give 35.
    EXPECT_EQ(out->mem(0)->valueAt(3, 1, 0), 35);

    BakeDeformationAlgorithm empty(nullptr);
    empty.compute();
    EXPECT_EQ(empty.status(), Algorithm::IncompleteInput);
}

}  // namespace
}  // namespace Quarvex
