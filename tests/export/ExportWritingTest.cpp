// What the export leaves on disk when its writers meet a DICOM segmentation without labels.

#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ExportRun.h"
#include "io/ImageLoading.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;

namespace {

/// The validator's error lines for one file; nullopt when dciodvfy is not installed.
std::optional<std::vector<std::string>> dicomErrors(const QString &path)
{
    if (std::system("command -v dciodvfy >/dev/null 2>&1") != 0)
        return std::nullopt;
    std::string report;
    FILE *pipe = ::popen(("dciodvfy '" + path.toStdString() + "' 2>&1").c_str(), "r");
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        report += buffer;
    if (pipe)
        ::pclose(pipe);
    std::vector<std::string> errors;
    size_t start = 0;
    while (start < report.size()) {
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        if (line.rfind("Error", 0) == 0)
            errors.push_back(line);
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
    EXPECT_EQ(result.exportedCount, 6);

    // ct5 has no label map but is marked annotated: image, label file and record.
    EXPECT_TRUE(QFileInfo::exists(out + "/ct5.dcm"));
    const QString labels = out + "/ct5-labels.dcm";
    ASSERT_TRUE(QFileInfo::exists(labels));
    QFile list(out + "/data_list.txt");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("ct5.dcm\tct5-labels.dcm\t"));

    auto read = IO::loadSharedImageSetsFromPath(labels, nullptr, nullptr);
    ASSERT_EQ(read.size(), 1u);
    const auto *mem = read.front().image->get(0)->mem()->as<uint8_t>();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->descriptor().slices, 8);
    for (size_t i = 0; i < mem->elements(); ++i)
        ASSERT_EQ(mem->pointer()[i], 0) << i;

    const auto errors = dicomErrors(labels);
    if (!errors)
        GTEST_SKIP() << "dciodvfy (dicom3tools) is not installed: the file was not validated";
    EXPECT_EQ(*errors, std::vector<std::string>{});
}

}  // namespace
