#pragma once

#include "../io/ImageFiles.h"
#include "dataset/DataDescriptor.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Label with a name and value; colour red.
inline ProjectLayers::PixelwiseLabelType namedLabel(const char *name, uint8_t value)
{
    ProjectLayers::PixelwiseLabelType label;
    label.name = name;
    label.value = value;
    label.color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);
    return label;
}

/// A local project in a temporary folder with the label-map layers "organs" (Liver 1,
/// Lesion 2) and "bones" (Bone 1) and the annotation layer "marks" (Tip, Box, Ruler); images
/// for imports are written into "<temp>/data".
class ImportTestProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_data = QString::fromStdString(m_dir.file("data"));
        QDir().mkpath(m_data);
        resetProject("project");
    }

    /// A fresh project in another folder of the temporary folder.
    void resetProject(const std::string &folderName)
    {
        m_folder = QString::fromStdString(m_dir.file(folderName));
        m_project = makeProject(m_folder);
    }

    static std::unique_ptr<Project> makeProject(const QString &folder,
                                                Flags<ProjectDataType> dataType
                                                = Flags<ProjectDataType>::fromInt(15))
    {
        auto project = SampleProjectBuilder(folder)
                           .name("Import")
                           .projectType(ProjectType::PixelwiseSegmentation
                                        | ProjectType::GeometricAnnotations)
                           .dataType(dataType)
                           .labelLayer("Organs", "organs",
                                       std::vector{namedLabel("Liver", 1), namedLabel("Lesion", 2)})
                           .labelLayer("Bones", "bones", std::vector{namedLabel("Bone", 1)})
                           .annotationLayer(
                               "Marks", "marks",
                               {annotationType("Tip", GeometricAnnotationKind::Landmark),
                                annotationType("Box", GeometricAnnotationKind::BoundingBox),
                                annotationType("Ruler", GeometricAnnotationKind::LineMeasurement)})
                           .build();
        EXPECT_TRUE(project->ensureDirectoriesExist());
        return project;
    }

    /// An int16 image of 8 x 6 x 4 voxels written as NIfTI into the data folder.
    QString writeImage(const std::string &name, int frames = 1)
    {
        auto set = makeSet<int16_t>(frames, 8, 6, 4, [](size_t i, int f) { return int(i) + f; });
        const std::string file = m_data.toStdString() + "/" + name;
        writeNifti(*set, file);
        return QString::fromStdString(file);
    }

    /// A label file matching writeImage(): background `background`, label 1 in slice 1.
    template <class T> QString writeLabels(const std::string &name, int background)
    {
        auto set = makeSet<T>(1, 8, 6, 4,
                              [background](size_t i, int) { return i / 48 == 1 ? 1 : background; });
        const std::string file = m_data.toStdString() + "/" + name;
        writeNifti(*set, file);
        return QString::fromStdString(file);
    }

    static Import::Entry entry(const QString &path, const QString &labelMapPath = {})
    {
        Import::Entry e;
        e.path = path;
        e.labelMapPath = labelMapPath;
        return e;
    }

    static int filesIn(const QString &folder)
    {
        return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
    }

    TemporaryDirectory m_dir{"qvx-import"};
    QString m_folder;
    QString m_data;
    std::unique_ptr<Project> m_project;
};

}  // namespace Quarvex::Testing
