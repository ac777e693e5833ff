#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>
#include <Quarvex/Imaging/MeshToLabelMapAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <fstream>

namespace Quarvex {
namespace {

// An ASCII STL file of the cube [-5, 5]^3 mm, two triangles per face.
void writeCube(const std::string &path)
{
    const double c[8][3] = {{-5, -5, -5}, {5, -5, -5}, {5, 5, -5}, {-5, 5, -5},
                            {-5, -5, 5},  {5, -5, 5},  {5, 5, 5},  {-5, 5, 5}};
    const int faces[6][4]
        = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    std::ofstream out(path);
    out << "solid cube\n";
    for (const auto &f : faces) {
        for (const auto &t : {std::array<int, 3>{f[0], f[1], f[2]}, {f[0], f[2], f[3]}}) {
            out << " facet normal 0 0 0\n  outer loop\n";
            for (int v : t)
                out << "   vertex " << c[v][0] << " " << c[v][1] << " " << c[v][2] << "\n";
            out << "  endloop\n endfacet\n";
        }
    }
    out << "endsolid cube\n";
}

// A cube read from an STL file becomes 1 on the voxels whose centres lie inside it and 0
// elsewhere, on the image's grid (32^3 voxels of 1 mm centred on the origin: voxel i sits at
// i - 15.5 mm, so voxels 11 to 20 of each axis are inside).
TEST(MeshToLabelMapAlgorithm, AClosedStlCubeFillsTheVoxelsInside)
{
    Testing::TemporaryDirectory folder;
    const std::string path = folder.file("cube.stl");
    writeCube(path);
    MeshIoAlgorithm loader;
    loader.setLocation(path);
    loader.compute();
    ASSERT_EQ(loader.status(), Algorithm::Success);
    OwningDataList loaded = loader.takeOutput();
    ASSERT_FALSE(loaded.empty());
    auto *mesh = dynamic_cast<Mesh *>(loaded.get(0));
    ASSERT_NE(mesh, nullptr);

    SharedImageSet image(MemImage::create(ImageDescriptor(PixelType::Int16, 32, 32, 32)));
    MeshToLabelMapAlgorithm voxelise(mesh, &image);
    voxelise.compute();
    ASSERT_EQ(voxelise.status(), Algorithm::Success);
    auto labels = voxelise.takeOutput().extractFirstImage();
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->modality(), Modality::Label);
    const MemImage &mem = *labels->mem(0);
    int inside = 0;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool expected
                    = x >= 11 && x <= 20 && y >= 11 && y <= 20 && z >= 11 && z <= 20;
                ASSERT_EQ(mem.valueAt(x, y, z), expected ? 1 : 0) << x << "," << y << "," << z;
                inside += expected;
            }
    EXPECT_EQ(inside, 1000);

    // Other values, and a flat image cut through the cube's middle.
    SharedImageSet flat(MemImage::create(ImageDescriptor(PixelType::UInt8, 16, 16, 1)));
    MeshToLabelMapAlgorithm section(mesh, &flat);
    section.setValues(7, 2);
    section.compute();
    auto cut = section.takeOutput().extractFirstImage();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->mem(0)->valueAt(8, 8, 0), 7);
    EXPECT_EQ(cut->mem(0)->valueAt(0, 0, 0), 2);

    MeshToLabelMapAlgorithm missing(nullptr, &image);
    missing.compute();
    EXPECT_EQ(missing.status(), Algorithm::IncompleteInput);
}

}  // namespace
}  // namespace Quarvex
