/*
 * Exercises mesh reading and writing through real files in temporary directories. An algorithm
 * built with a mesh as input writes it, and one built without input reads a file and hands over
 * its output. Most tests go through two helpers: writeMesh obtains its writer from the factory
 * registry and returns the status, while readMesh collects status, message and mesh in one value.
 * Two tables drive the parameterised tests, one of formats that must survive a round trip and one
 * of malformed files that must fail with a given message. The remaining tests cover vertex
 * attributes, refused formats, and what is left on disk after a failed write.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

namespace Quarvex {
namespace {

/// A box of 8 corners and 12 triangles; coordinates are exact in float.
std::unique_ptr<Mesh> box()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->setName("box");
    // Each value is a short binary fraction, which lets the round-trip test compare positions and
    // bounds with == instead of a tolerance.
    const double x0 = -1.25, x1 = 2.5, y0 = 0.5, y1 = 4.0, z0 = -3.0, z1 = 10.0;
    mesh->vertices() = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    mesh->triangles() = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                         {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return mesh;
}

// Returns the writer's status, or -2 if the factory yields no writer, so that a missing writer
// cannot be mistaken for a failed write, which the tests expect as 1.
int writeMesh(const Mesh &mesh, const std::string &path, bool binary = true)
{
    // DataList takes non-const pointers, hence the cast; the caller keeps ownership of the mesh.
    std::unique_ptr<IoAlgorithm> writer = FactoryRegistry::get().instantiateIoAlgorithm(
        MeshIoAlgorithm::kFactoryId, DataList{const_cast<Mesh *>(&mesh)});
    EXPECT_NE(writer, nullptr);
    if (!writer)
        return -2;
    // The cast is unchecked and relies on kFactoryId producing a MeshIoAlgorithm. Format and
    // location must both be set before compute().
    static_cast<MeshIoAlgorithm &>(*writer).binary.setValue(binary);
    writer->setLocation(path);
    writer->compute();
    return writer->status();
}

/// The corner positions of every triangle, in order: the geometry independent of numbering.
std::vector<Eigen::Vector3d> corners(const Mesh &mesh)
{
    // For the box this gives 12 * 3 = 36 positions. Indices are not checked here, so the mesh must
    // hold only valid ones.
    std::vector<Eigen::Vector3d> result;
    for (const Mesh::Triangle &t : mesh.triangles())
        for (uint32_t index : t)
            result.push_back(mesh.vertices()[index]);
    return result;
}

// Outcome of one read; mesh stays null when the loader produced no output, which the error tests
// check for.
struct Loaded
{
    int status = -1;
    std::string text;
    std::unique_ptr<Mesh> mesh;
};

Loaded readMesh(const std::string &path)
{
    MeshIoAlgorithm loader;
    loader.setLocation(path);
    loader.compute();
    Loaded result{loader.status(), loader.statusText(), nullptr};
    OwningDataList output = loader.takeOutput();
    // Ownership moves from the output list to the result, so the mesh outlives the loader.
    if (!output.empty())
        result.mesh.reset(dynamic_cast<Mesh *>(output.extractItem(0).release()));
    return result;
}

// The name becomes the test's suffix, so it must be unique in the table and use only letters,
// digits and underscores.
struct RoundTripCase
{
    const char *name;
    const char *file;
    bool binary;
};

class MeshRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(MeshRoundTrip, KeepsVerticesTrianglesAndBounds)
{
    const RoundTripCase &c = GetParam();
    Testing::TemporaryDirectory dir;
    const std::unique_ptr<Mesh> original = box();
    // A failed write ends the test here, as reading the file back would only add misleading
    // failures.
    ASSERT_EQ(writeMesh(*original, dir.file(c.file), c.binary), 0);

    const Loaded loaded = readMesh(dir.file(c.file));
    ASSERT_EQ(loaded.status, 0) << loaded.text;
    ASSERT_NE(loaded.mesh, nullptr);
    // STL stores corners per triangle; the reader shares equal corners again.
    EXPECT_EQ(loaded.mesh->numberOfVertices(), original->numberOfVertices());
    EXPECT_EQ(loaded.mesh->numberOfTriangles(), original->numberOfTriangles());
    // Compares positions rather than indices because a reader may number the vertices differently.
    // Triangle order and the starting corner of each triangle must still match.
    EXPECT_EQ(corners(*loaded.mesh), corners(*original));
    EXPECT_EQ(loaded.mesh->bounds(), original->bounds());
    // Every file in the table also has the stem "box", so a new case needs a file name with that
    // stem or its own expected name.
    EXPECT_EQ(loaded.mesh->name(), "box");
}

// Both lower-case STL cases use the same file name and the reader is not told which variant was
// written, so it has to work that out from the content.
INSTANTIATE_TEST_SUITE_P(Formats, MeshRoundTrip,
                         ::testing::Values(RoundTripCase{"stl_binary", "box.stl", true},
                                           RoundTripCase{"stl_ascii", "box.stl", false},
                                           RoundTripCase{"obj", "box.obj", false},
                                           RoundTripCase{"off", "box.off", false},
                                           RoundTripCase{"ply_binary", "box.ply", true},
                                           RoundTripCase{"ply_ascii", "box.ply", false},
                                           RoundTripCase{"upper_case_extension", "box.STL", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MeshIoAlgorithm, PlyKeepsNormalsAndColours)
{
    Testing::TemporaryDirectory dir;
    std::unique_ptr<Mesh> original = box();
    original->computeVertexNormals();
    // Red rises from 0 to 1 over the eight vertices while green falls, so each vertex has its own
    // colour and swapped channels or vertices would show up.
    for (size_t i = 0; i < original->vertices().size(); ++i)
        original->colors().emplace_back(i / 7.0, 1.0 - i / 7.0, 0.2, 1.0);
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        ASSERT_EQ(writeMesh(*original, dir.file("n.ply"), binary), 0);
        const Loaded loaded = readMesh(dir.file("n.ply"));
        ASSERT_EQ(loaded.status, 0) << loaded.text;
        // The size checks must stop the test on a mismatch, because the loop below indexes both
        // meshes in step.
        ASSERT_EQ(loaded.mesh->normals().size(), original->normals().size());
        ASSERT_EQ(loaded.mesh->colors().size(), original->colors().size());
        // Rounding to the nearest byte moves a channel by at most half a step of 1/255. For
        // example, 1/7 scales to 36.43 and is stored as 36, an error of 0.43/255. The extra 1e-9
        // absorbs floating-point error.
        for (size_t i = 0; i < original->normals().size(); ++i) {
            EXPECT_LT((loaded.mesh->normals()[i] - original->normals()[i]).norm(), 1e-6);
            // Colours travel as bytes.
            EXPECT_LT((loaded.mesh->colors()[i] - original->colors()[i]).cwiseAbs().maxCoeff(),
                      0.5 / 255 + 1e-9);
        }
    }
}

struct BadFileCase
{
    const char *name;
    const char *file;
    // A std::string rather than a C string, since the binary STL case contains zero bytes. Empty
    // content means that the file is not created at all.
    std::string content;
    // Only a part of the status text has to match.
    const char *error;
};

class MeshReadErrors : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P(MeshReadErrors, FailWithAReason)
{
    const BadFileCase &c = GetParam();
    Testing::TemporaryDirectory dir;
    if (!c.content.empty())
        Testing::writeFileBytes(dir.file(c.file), c.content);
    const Loaded loaded = readMesh(dir.file(c.file));
    EXPECT_EQ(loaded.status, 1);
    EXPECT_NE(loaded.text.find(c.error), std::string::npos) << loaded.text;
    EXPECT_EQ(loaded.mesh, nullptr);
}

// Builds a header of 80 bytes, the count in little-endian order and a single 50-byte record, 134
// bytes in all. A count of 4000000000 is 0xEE6B2800 and is stored as 00 28 6B EE.
std::string binaryStlClaiming(uint32_t triangles)
{
    std::string bytes(80, ' ');
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char((triangles >> (8 * i)) & 0xFF));
    return bytes + std::string(50, '\0');  // one triangle where millions are claimed
}

// The claimed counts of 4000000000 fit in 32 unsigned bits but not in 32 signed ones, and no file
// here holds that much data. OBJ indices start at 1, so index 3 is out of range with two vertices;
// OFF indices start at 0, so 3 is out of range even with three.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshReadErrors,
    ::testing::Values(
        BadFileCase{"stl_truncated_binary", "a.stl", binaryStlClaiming(4000000000u),
                    "not an STL file"},
        BadFileCase{"stl_ascii_without_end", "a.stl",
                    "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                    "vertex 0 1 0\nendloop\nendfacet\n",
                    "endsolid"},
        BadFileCase{"stl_ascii_bad_number", "a.stl",
                    "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n", "invalid"},
        BadFileCase{"obj_index_out_of_range", "a.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n",
                    "out of range at line 3"},
        BadFileCase{"off_counts_beyond_file", "a.off", "OFF\n4000000000 1 0\n0 0 0\n", "exceed"},
        BadFileCase{"off_face_index_out_of_range", "a.off",
                    "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "out of range"},
        BadFileCase{"ply_huge_vertex_count", "a.ply",
                    "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                    "property float x\nproperty float y\nproperty float z\nend_header\n",
                    "exceeds the file size"},
        BadFileCase{"ply_big_endian", "a.ply",
                    "ply\nformat binary_big_endian 1.0\nelement vertex 0\nend_header\n",
                    "unsupported PLY format"},
        BadFileCase{"ply_face_index_out_of_range", "a.ply",
                    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                    "end_header\n0 0 0\n3 0 0 5\n",
                    "out of range"},
        BadFileCase{"wrl_is_not_supported", "a.wrl", "#VRML V2.0 utf8\n",
                    "unsupported mesh format"},
        BadFileCase{"missing_file", "absent.stl", "", "could not open"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MeshIoAlgorithm, ClaimsButRefusesToWriteWrlSurfAndGrid)
{
    Testing::TemporaryDirectory dir;
    MeshIoAlgorithm io;
    for (const char *extension : {"wrl", "surf", "grid"})
        EXPECT_NE(std::find(io.supportedFileExtensions().begin(),
                            io.supportedFileExtensions().end(), std::string(extension)),
                  io.supportedFileExtensions().end());
    const std::unique_ptr<Mesh> mesh = box();
    for (const char *file : {"m.wrl", "m.surf", "m.grid"}) {
        MeshIoAlgorithm writer(DataList{mesh.get()});
        writer.setLocation(dir.file(file));
        writer.compute();
        EXPECT_EQ(writer.status(), 1) << file;
        EXPECT_EQ(writer.statusText(), "unsupported mesh format");
        EXPECT_FALSE(std::filesystem::exists(dir.file(file)));
    }
}

TEST(MeshIoAlgorithm, FailedWriteKeepsTheEarlierFile)
{
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("keep.ply");
    Testing::writeFileBytes(path, "earlier bytes");
    // The hook makes every write report failure. It is installed after the earlier file exists and
    // stays in force until replaced, so it is cleared before the checks and cannot affect later
    // tests.
    AtomicFile::setWriteHookForTesting([](const std::string &, size_t, size_t) { return false; });
    const int status = writeMesh(*box(), path);
    AtomicFile::setWriteHookForTesting({});

    EXPECT_EQ(status, 1);
    EXPECT_EQ(Testing::readFileBytes(path), "earlier bytes");
    // One entry means that the failed write left no temporary file beside the original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(MeshIoAlgorithm, WriterNeedsExactlyOneMesh)
{
    const std::unique_ptr<Mesh> a = box(), b = box();
    EXPECT_TRUE(MeshIoAlgorithm::createCompatible(DataList{a.get()}, nullptr));
    EXPECT_FALSE(MeshIoAlgorithm::createCompatible(DataList{a.get(), b.get()}, nullptr));
    // The box has vertices 0 to 7, so index 99 is invalid. Status 1 rather than -2 below shows
    // that the factory still supplied a writer and that compute() refused the mesh.
    a->triangles().push_back({0, 1, 99});
    Testing::TemporaryDirectory dir;
    EXPECT_EQ(writeMesh(*a, dir.file("bad.stl")), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.stl")));
}

}  // namespace
}  // namespace Quarvex
