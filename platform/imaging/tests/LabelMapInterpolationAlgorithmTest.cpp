/*
 * Draws discs into chosen slices of byte masks, lets the algorithm fill the slices between them
 * and judges the result mostly by the area of each slice. The helpers build the volume, draw into
 * it, count its voxels and run the algorithm, so each test only describes its slices and what it
 * expects. The input stays separate from the result, which lets the tests compare the two
 * afterwards.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/LabelMapInterpolationAlgorithm.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Quarvex;

namespace {

std::unique_ptr<SharedImageSet> maskVolume(int w, int h, int s)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, s))));
    return set;
}

TypedImage<uint8_t> &frameOf(SharedImageSet &set, int f = 0)
{
    // The cast is unchecked, so the frame must hold uint8 pixels, as those from maskVolume() do.
    return static_cast<TypedImage<uint8_t> &>(*set.get(f)->mem());
}

void disc(TypedImage<uint8_t> &image, int z, double cx, double cy, double r, uint8_t value = 1)
{
    const ImageDescriptor &d = image.descriptor();
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                image.at(x, y, z) = value;
}

// Counts non-zero voxels whatever their value, so an input drawn with 7 can be compared with an
// output that holds 1.
int area(TypedImage<uint8_t> &image, int z)
{
    int n = 0;
    const ImageDescriptor &d = image.descriptor();
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            n += image.at(x, y, z) != 0;
    return n;
}

std::unique_ptr<SharedImageSet> interpolate(const SharedImageSet &input)
{
    LabelMapInterpolationAlgorithm algorithm(&input);
    algorithm.compute();
    // An ASSERT would need a void function, so a failure is recorded here and the callers carry on
    // with whatever was returned.
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    OwningDataList output = algorithm.takeOutput();
    return output.extractFirstImage();
}

TEST(LabelMapInterpolation, GrowsADiscIntoALargerOneBetweenTheGivenSlices)
{
    auto input = maskVolume(40, 40, 24);
    disc(frameOf(*input), 10, 20, 20, 4, 7);
    disc(frameOf(*input), 20, 20, 20, 12, 7);
    auto result = interpolate(*input);
    ASSERT_TRUE(result);
    TypedImage<uint8_t> &out = frameOf(*result);
    EXPECT_EQ(out.descriptor().slices, 24);
    // The given slices keep their shape (as 1), nothing is added outside the range.
    EXPECT_EQ(area(out, 10), area(frameOf(*input), 10));
    EXPECT_EQ(area(out, 20), area(frameOf(*input), 20));
    for (const int z : {0, 9, 21, 23})
        EXPECT_EQ(area(out, z), 0) << z;
    // In between: discs around the same centre, each containing the one before.
    for (int z = 11; z <= 20; ++z) {
        SCOPED_TRACE(z);
        // Going from radius 4 to 12 over ten slices adds about 0.8 per slice, enough for each disc
        // to gain voxels. The loop ends at the given slice 20, so the step into it is checked too.
        EXPECT_GT(area(out, z), area(out, z - 1));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                if (out.at(x, y, z - 1)) {
                    EXPECT_TRUE(out.at(x, y, z)) << x << "," << y;
                }
                EXPECT_LE(out.at(x, y, z), 1);
            }
    }
    // Halfway the radius is about halfway (8).
    EXPECT_NEAR(area(out, 15), 3.14159 * 8 * 8, 0.12 * 3.14159 * 64);
}

TEST(LabelMapInterpolation, FillsEveryGapAndLeavesNeighbouringSlicesAlone)
{
    auto input = maskVolume(16, 16, 10);
    disc(frameOf(*input), 1, 8, 8, 3);
    disc(frameOf(*input), 2, 8, 8, 3);
    disc(frameOf(*input), 5, 8, 8, 3);
    disc(frameOf(*input), 9, 6, 6, 2);
    auto result = interpolate(*input);
    TypedImage<uint8_t> &out = frameOf(*result);
    // Slices 2 and 5 hold the same disc, so the two slices between them must repeat its area.
    EXPECT_EQ(area(out, 3), area(out, 2));
    EXPECT_EQ(area(out, 4), area(out, 2));
    // Between slices 5 and 9 both centre and radius change, so only the presence of voxels is
    // required.
    for (int z = 6; z <= 8; ++z)
        EXPECT_GT(area(out, z), 0) << z;
    EXPECT_EQ(area(out, 0), 0);

    // Only neighbouring slices: the result is the input.
    auto neighbours = maskVolume(16, 16, 4);
    disc(frameOf(*neighbours), 1, 8, 8, 3);
    disc(frameOf(*neighbours), 2, 8, 8, 5);
    auto same = interpolate(*neighbours);
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(area(frameOf(*same), z), area(frameOf(*neighbours), z));
}

TEST(LabelMapInterpolation, RefusesWhatIsNotAByteMask)
{
    // A missing input is reported as incomplete, whereas an image of the wrong pixel type, below,
    // is an error.
    LabelMapInterpolationAlgorithm nothing(nullptr);
    nothing.compute();
    EXPECT_EQ(nothing.status(), Algorithm::IncompleteInput);

    SharedImageSet floats;
    floats.add(std::make_shared<SharedImage>(
        TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 4, 4, 4))));
    LabelMapInterpolationAlgorithm wrongType(&floats);
    wrongType.compute();
    EXPECT_EQ(wrongType.status(), Algorithm::Error);
    EXPECT_TRUE(wrongType.takeOutput().empty());
}

}  // namespace
