// What the export leaves on disk when its writers meet a DICOM segmentation without labels and a
// full disk: valid files, or no file and the item's failure with its reason.

#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ExportRun.h"
#include "io/ImageFormats.h"
#include "io/ImageLoading.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;

namespace {

// Lists only the folder's direct entries, without descending into subfolders. The Hidden flag
// brings in names that start with a dot and System brings in broken links, so leftovers of that
// kind show up in a comparison. A set makes the comparison independent of the listing order.
std::set<std::string> entriesOf(const QString &folder)
{
    std::set<std::string> names;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden
                                                      | QDir::System | QDir::NoDotAndDotDot))
        names.insert(name.toStdString());
    return names;
}

/// The validator's error lines for one file; nullopt when dciodvfy is not installed.
std::optional<std::vector<std::string>> dicomErrors(const QString &path)
{
    // The shell's exit code tells a missing program apart from a clean report: nullopt means the
    // validator could not be run, an empty vector means it printed no error line.
    if (std::system("command -v dciodvfy >/dev/null 2>&1") != 0)
        return std::nullopt;
    std::string report;
    // Both output streams are merged into the pipe, so an error line is found whichever stream it
    // was printed to.
    FILE *pipe = ::popen(("dciodvfy '" + path.toStdString() + "' 2>&1").c_str(), "r");
    char buffer[4096];
    // fgets may hand back a long line in pieces. They are joined here and split into lines only
    // afterwards.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        report += buffer;
    if (pipe)
        ::pclose(pipe);
    std::vector<std::string> errors;
    size_t start = 0;
    while (start < report.size()) {
        // For a last line without a newline, end is npos and substr clamps the length to what is
        // left. With "Error a\nok" the first pass takes 0 to 7, the second starts at 8 and takes
        // "ok".
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        // rfind with position 0 tests for a prefix only, so a line that has "Error" further in, or
        // a warning, is not collected.
        if (line.rfind("Error", 0) == 0)
            errors.push_back(line);
        // npos + 1 would wrap to 0 and start the loop over from the beginning, so the last line
        // moves start to the end of the report.
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return errors;
}

TEST(ExportWriting, AnEmptyLabelMapMarkedAnnotatedIsAValidDicomSegmentation)
{
    QTemporaryDir projectDir, outDir;
    const auto project = Testing::writeExportFixture(projectDir.filePath(QStringLiteral("p")));
    const QString out = outDir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    ExportOptions options = Testing::fixtureOptions(*project, "DICOM File", out);
    options.useDatasetNameAsFilename = true;

    const auto result = Export::exportData(*project, nullptr, options, nullptr);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.failedCount, 0);
    // ct5 counts as exported like the others, although it has no label map of its own.
    EXPECT_EQ(result.exportedCount, 6);

    // ct5 has no label map but is marked annotated: image, label file and record.
    EXPECT_TRUE(QFileInfo::exists(out + "/ct5.dcm"));
    const QString labels = out + "/ct5-labels.dcm";
    ASSERT_TRUE(QFileInfo::exists(labels));
    QFile list(out + "/data_list.txt");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("ct5.dcm\tct5-labels.dcm\t"));

    // The label file is read back through the application's own loader, so the check covers the
    // stored pixels and not just the file's existence.
    auto read = IO::loadSharedImageSetsFromPath(labels, nullptr, nullptr);
    ASSERT_EQ(read.size(), 1u);
    const auto *mem = read.front().image->get(0)->mem()->as<uint8_t>();
    ASSERT_NE(mem, nullptr);
    // The empty label map must still have its eight slices; an image of zeros with fewer slices
    // would pass the loop below.
    EXPECT_EQ(mem->descriptor().slices, 8);
    // ASSERT ends the test at the first voxel that is not zero, where EXPECT would print a failure
    // for each of them.
    for (size_t i = 0; i < mem->elements(); ++i)
        ASSERT_EQ(mem->pointer()[i], 0) << i;

    const auto errors = dicomErrors(labels);
    // The skip comes after the other checks, so those have run even without the validator. It also
    // returns from the test, which keeps the dereference below from meeting an empty optional.
    if (!errors)
        GTEST_SKIP() << "dciodvfy (dicom3tools) is not installed: the file was not validated";
    // Comparing with an empty vector, not just its size, prints the validator's lines when the
    // check fails.
    EXPECT_EQ(*errors, std::vector<std::string>{});
}

/// Three 2D datasets of noise (nothing compresses them below the limit) with noisy label maps.
class FullDiskExport : public ::testing::Test
{
protected:
    // At one byte per pixel an image holds 256 * 256 = 65536 bytes, more than five times kLimit. A
    // smaller size has to be checked against the label maps too, which compress far better than
    // the images.
    static constexpr int kSize = 256;
    static constexpr int kDatasets = 3;
    /// Larger than the options file, smaller than any image or label file.
    static constexpr rlim_t kLimit = 12 * 1024;

    // Writes noise files, imports them and then labels the imported records. A failed ASSERT here
    // returns from SetUp, and GoogleTest then does not run the test body.
    void SetUp() override
    {
        std::vector<ProjectLayers::PixelwiseLabelType> labels(2);
        labels[0].name = QStringLiteral("Liver");
        labels[0].value = 1;
        labels[1].name = QStringLiteral("Lesion");
        labels[1].value = 2;
        project = Testing::SampleProjectBuilder(projectDir.filePath(QStringLiteral("p")))
                      .name(QStringLiteral("Full disk"))
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"), labels)
                      .build();
        // The fixed seed gives the same pixels and labels in each run, so file sizes relative to
        // the limit do not vary.
        std::mt19937 random(7);
        std::vector<Import::Entry> entries;
        for (int i = 0; i < kDatasets; ++i) {
            auto pixels
                = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kSize, kSize));
            for (size_t p = 0; p < pixels->elements(); ++p)
                pixels->pointer()[p] = uint8_t(random());
            SharedImageSet image(std::move(pixels));
            const QString path = sources.filePath(QStringLiteral("noise%1.nii").arg(i));
            // The writer is given the address of image, which therefore has to live until
            // compute() has returned.
            NiftiIoAlgorithm writer(DataList{&image});
            writer.setLocation(path.toStdString());
            writer.compute();
            ASSERT_EQ(writer.status(), 0);
            Import::Entry entry;
            entry.path = path;
            entry.name = "noise" + std::to_string(i);
            entries.push_back(entry);
        }
        ASSERT_EQ(project->import(entries, true, LayersToModify::All, nullptr).importedDatasets,
                  kDatasets);
        for (const auto &descriptor : project->descriptors()) {
            auto image = descriptor->loadImage(nullptr);
            ASSERT_TRUE(image);
            auto labelMap = Seg::createCompatibleLabelMap(*image);
            auto &mem = static_cast<TypedImage<uint8_t> &>(*labelMap->get()->mem());
            // Values 0 to 2 are background and the two labels. Three equally likely values carry
            // about 1.58 bits per pixel, so 65536 pixels need roughly 12980 bytes even when
            // ideally compressed, just above the 12288 of kLimit.
            for (size_t p = 0; p < mem.elements(); ++p)
                mem.pointer()[p] = uint8_t(random() % 3);
            // The pixels were changed through a raw pointer, so the change is announced by hand
            // before the label map is saved.
            labelMap->get()->setDirtyMem();
            ASSERT_TRUE(descriptor->pixelwise(0)->saveLabelMap(*labelMap, true, "", nullptr));
        }
    }

    // Members are destroyed in reverse order, so the project goes first, while its folder still
    // exists.
    QTemporaryDir projectDir, sources, outDir;
    std::unique_ptr<Project> project;
};

TEST_F(FullDiskExport, EveryFormatLeavesNoPartialFileAndFailsEachItemWithItsReason)
{
    // With no formats the loop would check nothing and the test would still pass.
    ASSERT_FALSE(IO::outputFormats().empty());
    for (const IO::OutputFormat &format : IO::outputFormats()) {
        const std::string formatName = format.name.toStdString();
        SCOPED_TRACE(formatName);
        const QString out = outDir.filePath(QString::fromStdString(formatName));
        ASSERT_TRUE(QDir().mkpath(out));
        ExportOptions options = Testing::fixtureOptions(*project, formatName.c_str(), out);
        options.useDatasetNameAsFilename = true;
        // Compares addresses, not contents: the options must point at this very entry of the
        // format list. The loop variable has to stay a reference, since a copy would have another
        // address.
        ASSERT_EQ(options.imageFormat, &format);

        Testing::LogCapture log(Log::Info);
        Export::ExportResult result;
        {
            // The limit lasts only for this block, so the checks and the preparation of the next
            // format run without it.
            Testing::FileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.active());
            result = Export::exportData(*project, nullptr, options, nullptr);
        }
        // success speaks for the run as a whole: it stays true when single items fail, which the
        // counts report.
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.failedCount, kDatasets);
        EXPECT_EQ(result.exportedCount, 0);

        // Only the options file and the (empty) data list: no short or empty image or label
        // file, no temporary file or staging folder.
        EXPECT_EQ(entriesOf(out), (std::set<std::string>{"data_list.txt", "export_options.xml"}));
        EXPECT_GT(QFileInfo(out + "/export_options.xml").size(), 0);
        EXPECT_EQ(QFileInfo(out + "/data_list.txt").size(), 0);

        // One failure per item, with the reason of the file that could not be written.
        int items = 0;
        // Keeps the text up to the first colon, which drops the cause and leaves "Could not write
        // <folder>/noise0.<extension>". A message repeated for the same file collapses into one
        // entry, so the counts below are 0 or 1.
        std::set<std::string> reasons;
        for (const Log::Entry &entry : log.entries()) {
            if (entry.level != Log::Error)
                continue;
            if (entry.text.rfind("Error during export of dataset noise", 0) == 0)
                ++items;
            else if (entry.text.rfind("Could not write " + out.toStdString() + "/noise", 0) == 0)
                reasons.insert(entry.text.substr(0, entry.text.find(':')));
        }
        EXPECT_EQ(items, kDatasets);
        for (int i = 0; i < kDatasets; ++i)
            EXPECT_EQ(reasons.count("Could not write " + out.toStdString() + "/noise"
                                    + std::to_string(i) + "." + format.extension.toStdString()),
                      1u)
                << i;
    }

    // A disk too full even for the options file: the run stops before any item and leaves
    // nothing behind.
    const QString out = outDir.filePath(QStringLiteral("options"));
    ASSERT_TRUE(QDir().mkpath(out));
    const ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out);
    Export::ExportResult result;
    {
        // 64 bytes are less than the options file needs, so already the first file of the run
        // fails.
        Testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        result = Export::exportData(*project, nullptr, options, nullptr);
    }
    EXPECT_FALSE(result.success);
    EXPECT_EQ(entriesOf(out), std::set<std::string>{});
}

}  // namespace
