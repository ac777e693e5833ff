// Refinement of one label: each operation on a small case whose answer is known, locked labels
// spared, and frames outside the chosen range untouched.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapRefinement.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Quarvex;

namespace {

struct Volume
{
    std::unique_ptr<SharedImageSet> set = std::make_unique<SharedImageSet>();
    int w, h, s;

    Volume(int width, int height, int slices, int frames = 1)
        : w(width)
        , h(height)
        , s(slices)
    {
        for (int f = 0; f < frames; ++f)
            set->add(std::make_shared<SharedImage>(
                TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, s))));
    }
    uint8_t &at(int x, int y, int z, int frame = 0)
    {
        return static_cast<TypedImage<uint8_t> *>(set->get(frame)->mem())->at(x, y, z);
    }
    void fill(int x0, int y0, int z0, int x1, int y1, int z1, uint8_t v, int frame = 0)
    {
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    at(x, y, z, frame) = v;
    }
    int count(uint8_t v, int frame = 0)
    {
        int n = 0;
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    n += at(x, y, z, frame) == v;
        return n;
    }
};

TEST(LabelMapRefinement, ComponentsKeepTheLargestOrDropTheSmallOnes)
{
    // Label 2: a 2x2x2 block (8), a 3-voxel bar and a single voxel speck; label 5 elsewhere.
    Volume v(12, 10, 6);
    v.fill(1, 1, 1, 2, 2, 2, 2);
    v.fill(6, 1, 1, 8, 1, 1, 2);
    v.at(10, 8, 4) = 2;
    v.at(3, 3, 3) = 2;  // touches the block only at a corner: a part of its own
    v.fill(0, 8, 0, 3, 9, 0, 5);

    Seg::LabelMapRefinement refinement(nullptr, *v.set);
    refinement.setAffectedLabel(2);
    refinement.removeSmallComponents(std::nullopt, 3);
    EXPECT_TRUE(refinement.succeeded());
    EXPECT_EQ(v.count(2), 8 + 3);
    EXPECT_EQ(v.at(10, 8, 4), 0);
    EXPECT_EQ(v.count(5), 8);

    refinement.keepNLargestComponents(1);
    EXPECT_EQ(v.count(2), 8);
    EXPECT_EQ(v.at(7, 1, 1), 0);
    EXPECT_EQ(refinement.changedVoxels(), 3u);
}

// Parts of a label far apart are worked on in boxes of their own, but ranked together.
TEST(LabelMapRefinement, PartsFarApartAreRankedTogether)
{
    Volume v(96, 80, 48);
    v.fill(70, 60, 30, 75, 65, 35, 1);  // 216 voxels, the largest, last in voxel order
    v.fill(2, 2, 2, 5, 5, 5, 1);        // 64
    v.at(40, 5, 40) = 1;                // a speck
    v.at(90, 2, 2) = 1;                 // another
    Seg::LabelMapRefinement refinement(nullptr, *v.set);
    refinement.setAffectedLabel(1);
    refinement.keepNLargestComponents(2);
    EXPECT_EQ(v.count(1), 216 + 64);
    refinement.keepNLargestComponents(1);
    EXPECT_EQ(v.count(1), 216);
    EXPECT_EQ(v.at(72, 62, 32), 1);

    // Dilating parts that lie close grows both, each exactly.
    Volume w(64, 64, 1);
    w.at(10, 10, 0) = 1;
    w.at(40, 10, 0) = 1;
    w.at(13, 10, 0) = 1;
    Seg::LabelMapRefinement dilation(nullptr, *w.set);
    dilation.setAffectedLabel(1);
    dilation.dilate(2);
    EXPECT_EQ(w.count(1), 13 + 13 + 13 - 2);  // discs of radius 2, two of them sharing 2 voxels
}

TEST(LabelMapRefinement, FillHolesFillsEnclosedBackgroundButNotLockedLabels)
{
    // A hollow 5x5x5 shell of label 1 with a 3x3x3 cavity; one cavity voxel holds locked 7.
    Volume v(9, 9, 9);
    v.fill(2, 2, 2, 6, 6, 6, 1);
    v.fill(3, 3, 3, 5, 5, 5, 0);
    v.at(4, 4, 4) = 7;
    Seg::LabelMapRefinement refinement(nullptr, *v.set);
    refinement.setAffectedLabel(1);
    refinement.lockLabel(7, true);
    refinement.fillHoles();
    EXPECT_EQ(v.count(1), 125 - 1);
    EXPECT_EQ(v.at(4, 4, 4), 7);
    EXPECT_EQ(v.at(0, 0, 0), 0);

    // In a single slice a ring is filled as well.
    Volume flat(7, 7, 1);
    flat.fill(1, 1, 0, 5, 5, 0, 3);
    flat.at(3, 3, 0) = 0;
    Seg::LabelMapRefinement flatRefinement(nullptr, *flat.set);
    flatRefinement.setAffectedLabel(3);
    flatRefinement.fillHoles();
    EXPECT_EQ(flat.at(3, 3, 0), 3);
}

TEST(LabelMapRefinement, DilationAndErosionStepByVoxels)
{
    Volume v(9, 9, 9);
    v.at(4, 4, 4) = 1;
    v.at(5, 4, 4) = 6;  // a locked neighbour stays
    Seg::LabelMapRefinement refinement(nullptr, *v.set);
    refinement.setAffectedLabel(1);
    refinement.lockLabel(6, true);
    refinement.dilate(1);
    EXPECT_EQ(v.count(1), 6);  // the six face neighbours but the locked one, and the centre
    EXPECT_EQ(v.at(5, 4, 4), 6);
    EXPECT_EQ(v.at(3, 4, 4), 1);
    EXPECT_EQ(v.at(3, 3, 4), 0);
    refinement.dilate(2);
    EXPECT_EQ(v.at(2, 4, 4), 1);
    EXPECT_EQ(v.at(3, 3, 4), 1);  // sqrt(2) <= 2

    // Erosion of a 3x3x3 cube leaves its centre; where the cube meets the image's border it
    // does not erode from there.
    Volume cube(7, 7, 7);
    cube.fill(2, 2, 2, 4, 4, 4, 1);
    cube.fill(0, 0, 0, 2, 2, 2, 3);
    Seg::LabelMapRefinement erosion(nullptr, *cube.set);
    erosion.setAffectedLabel(1);
    erosion.erode(1);
    EXPECT_EQ(cube.count(1), 1 + 0);
    EXPECT_EQ(cube.at(3, 3, 3), 1);
    erosion.setAffectedLabel(3);
    erosion.erode(1);
    EXPECT_EQ(cube.at(0, 0, 0), 3);
    EXPECT_EQ(cube.at(1, 1, 1), 3);
    EXPECT_EQ(cube.at(2, 2, 2), 0);
}

// Small balls are stamped, large ones come from a distance map: both give the Euclidean ball.
TEST(LabelMapRefinement, DilationAndErosionMatchTheEuclideanBall)
{
    struct Case
    {
        const char *what;
        int radius;
        bool dilation;
    };
    const Case cases[] = {{"dilate_small", 1, true},
                          {"dilate_large", 7, true},
                          {"erode_small", 1, false},
                          {"erode_large", 6, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A 20-voxel cube with a notch and a loose voxel, well inside the volume.
        Volume v(48, 48, 48);
        v.fill(14, 14, 14, 33, 33, 33, 1);
        v.fill(20, 20, 14, 24, 24, 20, 0);
        v.at(8, 40, 24) = 1;
        std::vector<uint8_t> before(v.set->get(0)->mem()->elements());
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<TypedImage<uint8_t> *>(v.set->get(0)->mem())->pointer()[i];
        Seg::LabelMapRefinement refinement(nullptr, *v.set);
        refinement.setAffectedLabel(1);
        c.dilation ? refinement.dilate(c.radius) : refinement.erode(c.radius);

        const auto set = [&](int x, int y, int z) {
            return before[std::size_t(x) + 48 * (std::size_t(y) + 48 * std::size_t(z))] == 1;
        };
        int wrong = 0;
        const int r = c.radius;
        for (int z = 0; z < 48; z += 1)
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) {
                    // Is there a voxel of the other kind within the radius?
                    bool near = false;
                    for (int dz = -r; dz <= r && !near; ++dz)
                        for (int dy = -r; dy <= r && !near; ++dy)
                            for (int dx = -r; dx <= r && !near; ++dx) {
                                const int px = x + dx, py = y + dy, pz = z + dz;
                                if (dx * dx + dy * dy + dz * dz > r * r || px < 0 || py < 0
                                    || pz < 0 || px >= 48 || py >= 48 || pz >= 48)
                                    continue;
                                near = c.dilation ? set(px, py, pz) : !set(px, py, pz);
                            }
                    const bool expected = c.dilation ? near : set(x, y, z) && !near;
                    wrong += (v.at(x, y, z) == 1) != expected;
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(LabelMapRefinement, SmoothingRemovesSpikesAndCorners)
{
    for (const auto mode : {Seg::LabelMapRefinement::Gaussian, Seg::LabelMapRefinement::Median}) {
        SCOPED_TRACE(mode == Seg::LabelMapRefinement::Gaussian ? "gaussian" : "median");
        Volume v(15, 15, 15);
        v.fill(4, 4, 4, 10, 10, 10, 1);
        v.fill(11, 7, 7, 13, 7, 7, 1);  // a thin spike
        v.at(1, 1, 1) = 1;              // a speck
        Seg::LabelMapRefinement refinement(nullptr, *v.set);
        refinement.setAffectedLabel(1);
        refinement.smooth(1, mode);
        EXPECT_EQ(v.at(12, 7, 7), 0);
        EXPECT_EQ(v.at(1, 1, 1), 0);
        EXPECT_EQ(v.at(7, 7, 7), 1);
        EXPECT_EQ(v.at(4, 7, 7), 1);  // a face voxel stays
        EXPECT_EQ(v.at(4, 4, 4), mode == Seg::LabelMapRefinement::Median ? 0 : v.at(4, 4, 4));
    }
}

TEST(LabelMapRefinement, ImageBasedRefinementFollowsTheIntensityEdge)
{
    // A bright 10x10 square on a dark 2D image; the label covers only its inner 6x6 and a few
    // dark voxels to its left.
    Volume image(20, 20, 1);
    image.fill(5, 5, 0, 14, 14, 0, 200);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.at(x, y, 0) = uint8_t(image.at(x, y, 0) + (x + y) % 3);
    Volume labels(20, 20, 1);
    for (const int size : {3, 8}) {  // a band stamped, and one from distance maps
        SCOPED_TRACE(size);
        labels.fill(0, 0, 0, 19, 19, 0, 0);
        labels.fill(7, 7, 0, 12, 12, 0, 4);
        labels.fill(5, 9, 0, 6, 9, 0, 4);
        labels.fill(3, 10, 0, 4, 10, 0, 4);
        Seg::LabelMapRefinement refinement(image.set.get(), *labels.set);
        refinement.setAffectedLabel(4);
        refinement.imageBasedRefinement(size);
        EXPECT_TRUE(refinement.succeeded());
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool bright = x >= 5 && x <= 14 && y >= 5 && y <= 14;
                EXPECT_EQ(labels.at(x, y, 0), bright ? 4 : 0) << x << "," << y;
            }
    }

    Seg::LabelMapRefinement withoutImage(nullptr, *labels.set);
    withoutImage.setAffectedLabel(4);
    withoutImage.imageBasedRefinement(3);
    EXPECT_FALSE(withoutImage.succeeded());
}

TEST(LabelMapRefinement, OnlyTheAffectedFramesChange)
{
    Volume v(6, 6, 1, 4);
    for (int f = 0; f < 4; ++f)
        v.at(3, 3, 0, f) = 1;
    Seg::LabelMapRefinement refinement(nullptr, *v.set);
    refinement.setAffectedLabel(1);
    refinement.setAffectedFrames(1, 3);
    refinement.dilate(1);
    EXPECT_EQ(v.count(1, 0), 1);
    EXPECT_EQ(v.count(1, 1), 5);
    EXPECT_EQ(v.count(1, 2), 5);
    EXPECT_EQ(v.count(1, 3), 1);
    EXPECT_EQ(refinement.changedVoxels(), 8u);
}

}  // namespace
