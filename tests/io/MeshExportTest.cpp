/*
 * Checks the export of label maps to mesh files. Helpers build small label maps with one block of
 * voxels per named label, repeated over the wanted number of frames. The naming cases compare the
 * files found on disk with the expected names, and another test reads the written meshes back and
 * compares them with meshes computed directly from the same labels. The last test covers progress
 * reports and the returned count, which includes only files that were really written.
 */
#include "io/ExportWriters.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>
#include <Quarvex/Imaging/LabelToMeshAlgorithm.h>
#include <Quarvex/Testing/RecordingProgress.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>

#include <gtest/gtest.h>

#include <set>

namespace Quarvex {
namespace {

/// A 6×6×4 frame with one 2×2×2 block per given label value, blocks side by side along x.
std::shared_ptr<SharedImage> blocksFrame(const std::vector<uint8_t> &values)
{
    // Value i fills x from 3i to 3i + 1, and y and z from 1 to 2. The first block takes x 0 and 1,
    // the second x 3 and 4, with column 2 left empty so they do not touch. A third would start at
    // x = 6, outside the frame, so pass at most two values.
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 6, 6, 4));
    for (size_t i = 0; i < values.size(); ++i)
        for (int z = 1; z <= 2; ++z)
            for (int y = 1; y <= 2; ++y)
                for (int x = 0; x < 2; ++x)
                    mem->at(int(3 * i) + x, y, z) = values[i];
    return std::make_shared<SharedImage>(std::move(mem));
}

/// A label map of `frames` frames whose labels 1 and 2 are named by `names` (in that order).
std::unique_ptr<SharedImageSet> labelMap(int frames, const std::vector<std::string> &names)
{
    std::vector<uint8_t> values;
    // Labels count from 1 because 0 marks the voxels outside the blocks. The configuration loop
    // below must use the same i + 1, or names would go to the wrong blocks.
    for (size_t i = 0; i < names.size(); ++i)
        values.push_back(uint8_t(i + 1));
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(blocksFrame(values));
    set->setModality(Modality::Label);
    auto *labels = set->components().getOrCreate<LabelDataComponent>(set.get());
    for (size_t i = 0; i < names.size(); ++i) {
        LabelDataComponent::LabelConfig config;
        config.name = names[i];
        labels->setLabelConfig(int(i + 1), config);
    }
    return set;
}

// Lists plain files only, so the "out" subfolder does not show up when its parent is checked.
std::set<QString> filesIn(const QString &folder)
{
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    return {entries.begin(), entries.end()};
}

// The size of the expected set doubles as the expected return value of the export.
struct NamingCase
{
    const char *name;
    int frames;
    std::vector<std::string> labels;
    const char *file;
    std::set<QString> expected;
};

class MeshExportNaming : public ::testing::TestWithParam<NamingCase>
{
};

TEST_P(MeshExportNaming, OneFilePerMeshAndFrame)
{
    const NamingCase &c = GetParam();
    Testing::TemporaryDirectory dir;
    // The export goes into a subfolder so that a label name leading one level up would leave its
    // file in the temporary folder, where the last check finds it.
    const QString out = QString::fromStdString(dir.file("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const auto labels = labelMap(c.frames, c.labels);

    const int written = IO::exportToMeshes(*labels, out + "/" + c.file, nullptr);
    EXPECT_EQ(written, int(c.expected.size()));
    EXPECT_EQ(filesIn(out), c.expected);
    // Nothing lands beside the chosen folder, whatever the label names say.
    EXPECT_EQ(filesIn(QString::fromStdString(dir.path())), std::set<QString>{});
}

// The chosen name is kept for a single mesh. Several meshes add the label name, several frames add
// the frame number from 0, and with both the label comes first, as in liver_A_0.stl. The additions
// go before the first dot, so a.b.stl becomes a_0.b.stl. Slashes and backslashes in labels turn
// into underscores, and a label of only "." or ".." becomes a single one, which gives liver__.stl.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshExportNaming,
    ::testing::Values(
        NamingCase{"one_frame_one_mesh", 1, {"Liver"}, "liver.stl", {"liver.stl"}},
        NamingCase{"three_frames",
                   3,
                   {"Liver"},
                   "liver.stl",
                   {"liver_0.stl", "liver_1.stl", "liver_2.stl"}},
        NamingCase{"two_meshes", 1, {"A", "B"}, "liver.stl", {"liver_A.stl", "liver_B.stl"}},
        NamingCase{"two_frames_two_meshes",
                   2,
                   {"A", "B"},
                   "liver.stl",
                   {"liver_A_0.stl", "liver_B_0.stl", "liver_A_1.stl", "liver_B_1.stl"}},
        NamingCase{"base_ends_at_first_dot",
                   3,
                   {"Liver"},
                   "a.b.stl",
                   {"a_0.b.stl", "a_1.b.stl", "a_2.b.stl"}},
        NamingCase{"label_names_stay_in_the_folder",
                   1,
                   {"A/B", ".."},
                   "liver.stl",
                   {"liver_A_B.stl", "liver__.stl"}},
        NamingCase{"backslash_and_single_dot",
                   1,
                   {"x\\y", "."},
                   "liver.ply",
                   {"liver_x_y.ply", "liver__.ply"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MeshExport, WrittenMeshesReadBackAsComputed)
{
    Testing::TemporaryDirectory dir;
    const auto labels = labelMap(1, {"Liver", "Spleen"});
    // What the export writes: the smoothed meshes of the frame.
    LabelToMeshAlgorithm conversion(labels.get());
    // Smoothing has to be switched on before computing and must match what the export does, or the
    // bounds compared below would differ.
    conversion.smooth.setValue(true);
    conversion.compute();
    OwningDataList computed = conversion.takeOutput();
    ASSERT_EQ(computed.size(), 2);

    for (const char *extension : {"stl", "ply", "obj"}) {
        SCOPED_TRACE(extension);
        // With two labels, "m.stl" is written as m_Liver.stl and m_Spleen.stl. The loader below
        // rebuilds these names from the mesh names, so each mesh has to carry its label's name.
        const QString path = QString::fromStdString(dir.file("m.")) + extension;
        ASSERT_EQ(IO::exportToMeshes(*labels, path, nullptr), 2);
        for (int i = 0; i < 2; ++i) {
            const auto &expected = static_cast<const Mesh &>(*computed.get(i));
            MeshIoAlgorithm loader;
            loader.setLocation(dir.file("m_" + expected.name() + "." + extension));
            loader.compute();
            // Stops here on a failed load, because the output read next would hold no mesh.
            ASSERT_EQ(loader.status(), 0) << loader.statusText();
            OwningDataList output = loader.takeOutput();
            const auto &mesh = static_cast<const Mesh &>(*output.get(0));
            // The counts must agree exactly, while the corners of the bounds may differ by less
            // than 1e-5 on the worst axis.
            EXPECT_EQ(mesh.numberOfVertices(), expected.numberOfVertices());
            EXPECT_EQ(mesh.numberOfTriangles(), expected.numberOfTriangles());
            // STL and PLY hold single precision.
            EXPECT_LT((mesh.bounds().min - expected.bounds().min).cwiseAbs().maxCoeff(), 1e-5);
            EXPECT_LT((mesh.bounds().max - expected.bounds().max).cwiseAbs().maxCoeff(), 1e-5);
        }
    }
}

TEST(MeshExport, ReportsFramesAndCountsOnlyWrittenFiles)
{
    Testing::TemporaryDirectory dir;
    const auto labels = labelMap(3, {"Liver"});
    Testing::RecordingProgress progress;
    EXPECT_EQ(IO::exportToMeshes(*labels, QString::fromStdString(dir.file("l.stl")), &progress), 3);
    ASSERT_FALSE(progress.records().empty());
    EXPECT_EQ(progress.records().front().title, "Exporting annotations...");
    // The total is the number of frames, not of files or labels.
    EXPECT_EQ(progress.records().front().total, 3);

    // A folder that does not exist: every write fails, and the count says so.
    EXPECT_EQ(IO::exportToMeshes(*labels, QString::fromStdString(dir.file("no/l.stl")), nullptr),
              0);
    // An unsupported format is no file either.
    EXPECT_EQ(IO::exportToMeshes(*labels, QString::fromStdString(dir.file("l.wrl")), nullptr), 0);
    // A label map without frames writes nothing.
    SharedImageSet empty;
    // Marked as a label map so that the missing frames are the reason nothing is written, not the
    // kind of image.
    empty.setModality(Modality::Label);
    EXPECT_EQ(IO::exportToMeshes(empty, QString::fromStdString(dir.file("e.stl")), nullptr), 0);
}

}  // namespace
}  // namespace Quarvex
