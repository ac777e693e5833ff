/*
 * Turns small label volumes into surface meshes and checks their number, names, closedness and
 * position. twoLabelFrame() supplies a block and a single corner voxel, and meshesOf() runs the
 * algorithm and hands over the meshes in output order, so the tests can address them by index.
 * Closedness is derived from the triangle list alone, so it can be checked with and without
 * smoothing.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/LabelToMeshAlgorithm.h>

#include <gtest/gtest.h>

#include <map>

namespace Quarvex {
namespace {

/// 8×8×6 label frame, spacing (0.5, 1, 2) mm: label 1 fills voxels x 2..4, y 3..5, z 1..3;
/// label 7 is the single voxel (0, 0, 0) in the image corner.
std::shared_ptr<SharedImage> twoLabelFrame(uint8_t cubeLabel = 1)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 8, 8, 6));
    for (int z = 1; z <= 3; ++z)
        for (int y = 3; y <= 5; ++y)
            for (int x = 2; x <= 4; ++x)
                mem->at(x, y, z) = cubeLabel;
    mem->at(0, 0, 0) = 7;
    auto frame = std::make_shared<SharedImage>(std::move(mem));
    frame->setSpacing({0.5, 1.0, 2.0}, true);
    return frame;
}

std::vector<std::unique_ptr<Mesh>> meshesOf(SharedImageSet &labels, bool smooth = false)
{
    LabelToMeshAlgorithm algorithm(&labels);
    algorithm.smooth.setValue(smooth);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    std::vector<std::unique_ptr<Mesh>> meshes;
    // Taking item 0 each time keeps the output order, and release() passes ownership on to the new
    // pointer.
    while (!output.empty())
        meshes.emplace_back(dynamic_cast<Mesh *>(output.extractItem(0).release()));
    return meshes;
}

/// Every edge is shared by exactly two triangles, in opposite directions.
bool isClosed(const Mesh &mesh)
{
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const Mesh::Triangle &t : mesh.triangles())
        for (size_t c = 0; c < 3; ++c)
            ++edges[{t[c], t[(c + 1) % 3]}];
    // Edges are stored with their direction. A hole leaves an edge without its reverse, and a
    // flipped triangle gives the same direction twice. A mesh without triangles does not count as
    // closed.
    for (const auto &[edge, count] : edges) {
        if (count != 1 || edges.count({edge.second, edge.first}) == 0)
            return false;
    }
    return !edges.empty();
}

TEST(LabelToMeshAlgorithm, OneClosedMeshPerLabelNamedByTheLabel)
{
    SharedImageSet labels(twoLabelFrame());
    labels.setModality(Modality::Label);
    LabelDataComponent::LabelConfig liver;
    liver.name = "Liver";
    labels.components().getOrCreate<LabelDataComponent>(&labels)->setLabelConfig(1, liver);

    const auto meshes = meshesOf(labels);
    // The block comes first because its label 1 is lower than 7, although the voxel of label 7
    // lies first in memory.
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->name(), "Liver");
    EXPECT_EQ(meshes[1]->name(), "Label 7");
    for (const auto &mesh : meshes) {
        SCOPED_TRACE(mesh->name());
        EXPECT_TRUE(mesh->isValid());
        // Label 7 touches the image border, so its surface has to close outside the voxel grid.
        EXPECT_TRUE(isClosed(*mesh));
    }

    // The surface runs half a voxel outside the labelled voxel centres, in world mm: image
    // centre c = (3.5, 3.5, 2.5), world = (index − c) · spacing.
    const Geometry::AlignedBox cube = meshes[0]->bounds();
    const Eigen::Vector3d spacing(0.5, 1.0, 2.0), centre(3.5, 3.5, 2.5);
    // Worked out, the box runs from (-1, -1, -4) to (0.5, 2, 2) mm.
    const Eigen::Vector3d lower = (Eigen::Vector3d(1.5, 2.5, 0.5) - centre).cwiseProduct(spacing);
    const Eigen::Vector3d upper = (Eigen::Vector3d(4.5, 5.5, 3.5) - centre).cwiseProduct(spacing);
    EXPECT_LT((cube.min - lower).cwiseAbs().maxCoeff(), 1e-9) << cube.min.transpose();
    EXPECT_LT((cube.max - upper).cwiseAbs().maxCoeff(), 1e-9) << cube.max.transpose();
}

TEST(LabelToMeshAlgorithm, ReadsTheFocusFrameOnly)
{
    SharedImageSet labels(twoLabelFrame(1));
    labels.add(twoLabelFrame(3));
    labels.selection().setFocus(1);
    const auto meshes = meshesOf(labels);
    ASSERT_EQ(meshes.size(), 2u);
    // Both frames contain label 7 and give two meshes, so only the name tells which frame was
    // read.
    EXPECT_EQ(meshes[0]->name(), "Label 3");
}

TEST(LabelToMeshAlgorithm, SmoothingKeepsTheSurfaceClosedAndInPlace)
{
    SharedImageSet labels(twoLabelFrame());
    const auto rough = meshesOf(labels, false);
    const auto smooth = meshesOf(labels, true);
    ASSERT_EQ(smooth.size(), rough.size());
    // Smoothing moves vertices but keeps the triangle list, so a closed surface remains closed.
    EXPECT_EQ(smooth[0]->triangles(), rough[0]->triangles());
    EXPECT_NE(smooth[0]->vertices(), rough[0]->vertices());
    EXPECT_TRUE(isClosed(*smooth[0]));
    EXPECT_LT((smooth[0]->bounds().center() - rough[0]->bounds().center()).norm(), 0.1);
}

TEST(LabelToMeshAlgorithm, EmptyOrUnfitInput)
{
    auto empty = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 4, 4));
    SharedImageSet background(std::move(empty));
    // A volume of background alone is a success without meshes; a set without any image, below, is
    // incomplete input.
    EXPECT_TRUE(meshesOf(background).empty());

    SharedImageSet floats(MemImage::create(ImageDescriptor(PixelType::Float, 4, 4, 4)));
    EXPECT_FALSE(LabelToMeshAlgorithm::createCompatible(DataList{&floats}, nullptr));
    SharedImageSet none;
    LabelToMeshAlgorithm algorithm(&none);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
}

}  // namespace
}  // namespace Quarvex
