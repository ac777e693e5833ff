// The alignment helpers around registration: the centroid initialisation and the pose link that
// carries a label map along with its image.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Reg/LinkPose.h>
#include <Quarvex/Reg/RegistrationInitAlgorithm.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

/// A 32 x 32 x 8 volume of zeros with a bright cube of 5 voxels around `centre` (pixels).
std::unique_ptr<SharedImageSet> cube(const Eigen::Vector3i &centre, int frames = 1)
{
    // `centre` must lie at least 2 voxels inside the volume, so z may run from 2 to 5 with 8
    // slices. The cube is symmetric, which puts its centroid exactly on `centre`; every frame gets
    // its own pixels with the same content.
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f) {
        auto pixels = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 32, 32, 8));
        for (int z = -2; z <= 2; ++z)
            for (int y = -2; y <= 2; ++y)
                for (int x = -2; x <= 2; ++x)
                    pixels->at(centre.x() + x, centre.y() + y, centre.z() + z) = 100.0f;
        set->add(std::make_shared<SharedImage>(std::move(pixels)));
    }
    return set;
}

// Goes through the frame's own pose, so the tests can compare where voxels of two images lie in
// the world.
Eigen::Vector3d world(const SharedImageSet &set, const Eigen::Vector3i &pixel, int frame = -1)
{
    return set.get(frame)->pixelToWorld(pixel.cast<double>());
}

}  // namespace

// Voxel (20, 16, 3) of the moving set must end up where voxel (10, 12, 4) of the fixed one lies,
// in both moving frames.
TEST(RegistrationInitAlgorithm, MovesTheMovingCentroidOntoTheFixedOne)
{
    auto fixed = cube({10, 12, 4});
    auto moving = cube({20, 16, 3}, 2);
    RegistrationInitAlgorithm init(fixed.get(), moving.get());
    init.compute();
    ASSERT_EQ(init.status(), Algorithm::Success);
    for (int f = 0; f < 2; ++f)
        EXPECT_LT((world(*moving, {20, 16, 3}, f) - world(*fixed, {10, 12, 4})).norm(), 1e-6) << f;

    // Nothing to align on: an image without any contrast.
    auto flat = std::make_unique<SharedImageSet>(
        TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 8, 8, 1)));
    // With all voxels at zero there is no weight to form a centroid from, so the run ends in Error
    // and the pose stays at identity.
    RegistrationInitAlgorithm refused(fixed.get(), flat.get());
    refused.compute();
    EXPECT_EQ(refused.status(), Algorithm::Error);
    EXPECT_TRUE(flat->matrix().isIdentity());
}

TEST(LinkPose, TheFollowerMovesWithTheLeaderOnlyWhileLinked)
{
    auto image = cube({16, 16, 4});
    auto labels = cube({16, 16, 4}, 2);
    // The first entry leads and the second follows. The link lasts as long as this object, hence
    // the pointer that can be reset.
    auto link = std::make_unique<LinkPose>(DataList{image.get(), labels.get()});

    Eigen::Affine3d move = Eigen::Affine3d::Identity();
    move.translate(Eigen::Vector3d(3, -2, 1));
    move.rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
    image->setMatrix(image->matrix() * move.matrix());
    for (int f = 0; f < 2; ++f)
        EXPECT_LT((world(*labels, {5, 7, 2}, f) - world(*image, {5, 7, 2})).norm(), 1e-9) << f;

    // The follower alone moves alone.
    const Eigen::Matrix4d leader = image->matrix();
    // The link works one way: moving the labels must leave the image where it is.
    labels->setMatrix(Eigen::Matrix4d::Identity());
    EXPECT_TRUE(image->matrix().isApprox(leader));

    link.reset();
    image->setMatrix(Eigen::Affine3d(Eigen::Translation3d(5, 0, 0)).matrix());
    // The labels were put at identity while still linked, so a move passed on after the reset
    // would show here as a translation of 5 along x.
    EXPECT_TRUE(labels->matrix().isIdentity());
}
