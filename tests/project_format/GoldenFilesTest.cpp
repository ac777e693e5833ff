// The project file pinned to its written form: hand-written files, made from the documented key
// lists (keys in order, parameters before sub-blocks as the property tree writes them), must be
// accepted by the reader and come out of the writer unchanged.
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Line by line, so that a difference names its line.
std::vector<std::string> lines(const QByteArray &text)
{
    std::vector<std::string> result;
    for (const QByteArray &line : text.split('\n'))
        result.push_back(line.toStdString());
    return result;
}

TEST(GoldenFiles, Version23ProjectReadsAndWritesBackUnchanged)
{
    const QByteArray golden = readAll(QStringLiteral(GOLDEN_DIR "/project_v23.xml"));
    ASSERT_FALSE(golden.isEmpty());
    Testing::TemporaryDirectory dir("golden");
    const QString folder = QString::fromStdString(dir.path());
    {
        QFile file(folder + "/project.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(golden);
    }

    const Properties root = ProjectHelpers::readRootProperties(folder);
    ASSERT_EQ(ProjectHelpers::projectVersion(root), ProjectHelpers::ProjectVersionStatus::Current);
    ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(root);
    const std::unique_ptr<Project> project = Project::loadLocalProject(folder, db.project, false);
    ASSERT_NE(project, nullptr);

    // What the reader took from the file.
    EXPECT_EQ(project->settings().name, "Golden");
    ASSERT_EQ(project->descriptors().size(), 2u);
    const DataDescriptor &ct = *project->descriptors()[0];
    EXPECT_EQ(ct.identifier(), "DATASETAAAAA");
    EXPECT_EQ(ct.originalDataPath(), folder + "/images/ct.nii");
    EXPECT_EQ(ct.imageMetadata().byteSize, 96u);
    EXPECT_EQ(ct.imageMetadata().grouping,
              (std::vector<std::string>{"Doe^Jane", "1.2.3", "1.2.3.4"}));
    EXPECT_EQ(ct.viewerMetadata().windowingPresets.size(), 2u);
    EXPECT_EQ(ct.viewerMetadata().window3d, 1000.0);
    EXPECT_EQ(ct.relatedData().size(), 1u);
    EXPECT_EQ(ct.datasetLicenseId(), "LICENSEAAAAA");
    EXPECT_EQ(ct.pixelwise(0)->fileTimestamp(), 3u);
    EXPECT_EQ(ct.geometricAnnotations(0)->fileTimestamp(), 5u);
    EXPECT_EQ(project->pixelwiseLayers().at(0)->types().size(), 3u);
    EXPECT_EQ(project->tagSystem().tagTypes().size(), 2u);

    // What the writer makes of it.
    ProjectHelpers::ProjectDB written;
    project->configuration(&written.project);
    written.uiSettings = db.uiSettings;
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(written)));
    EXPECT_EQ(lines(readAll(folder + "/project.xml")), lines(golden));
}

}  // namespace
}  // namespace Quarvex
