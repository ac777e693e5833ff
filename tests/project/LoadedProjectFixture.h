#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// `frames` frames of width x height x slices, unsigned 16-bit CT, voxel = frame * 100 + x.
inline std::unique_ptr<SharedImageSet> makeCt(int frames, int width, int height, int slices)
{
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame) {
        auto pixels = TypedImage<uint16_t>::zeros(
            ImageDescriptor(PixelType::UInt16, width, height, slices));
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels->at(x, y, z) = uint16_t(frame * 100 + x);
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0), true);
        image->add(shared);
    }
    image->setModality(Data::Modality::CT);
    return image;
}

inline std::vector<uint8_t> voxels(const SharedImageSet &labelMap, int frame)
{
    const auto *pixels = labelMap.get(frame)->mem()->as<uint8_t>();
    return std::vector<uint8_t>(pixels->pointer(), pixels->pointer() + pixels->elements());
}

inline void writeBytes(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A local project in a temporary folder with label layers "liver" and "lesion" and the
/// annotation layer "marks" (types 0 landmark, 1 box, 2 line); datasets are added with images
/// the project owns as native files.
class LoadedProjectFixture : public ::testing::Test
{
protected:
    void createProject(Flags<ProjectDataType> dataType = Flags<ProjectDataType>::fromInt(15),
                       const std::string &folderName = "project")
    {
        m_folder = QString::fromStdString(m_dir.file(folderName));
        Project::Settings settings;
        settings.name = "Road";
        settings.path = m_folder;
        settings.projectType
            = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations;
        settings.dataType = dataType;
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        for (const char *id : {"liver", "lesion"}) {
            ProjectLayers::PixelwiseLabelType label;
            label.name = "Organ";
            label.value = 1;
            labels.push_back(std::make_unique<Project::PixelwiseLayer>(id, id, std::vector{label}));
        }
        std::vector<ProjectLayers::GeometricAnnotationType> types(3);
        types[0].name = "Tip";
        types[0].kind = GeometricAnnotationKind::Landmark;
        types[1].name = "Box";
        types[1].kind = GeometricAnnotationKind::BoundingBox;
        types[2].name = "Ruler";
        types[2].kind = GeometricAnnotationKind::LineMeasurement;
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        annotations.push_back(std::make_unique<Project::AnnotationLayer>("marks", "marks", types));
        m_project
            = Project::createNewLocalProject(settings, std::move(labels), std::move(annotations));
        ASSERT_TRUE(m_project->ensureDirectoriesExist());
    }

    /// A dataset whose record claims `claimed` and whose owned file holds `image` (none: no file).
    DataDescriptor *addDataset(const QString &name, const SharedImageSet *image,
                               ImageMetadata claimed = {})
    {
        auto record
            = DataDescriptor::create(*m_project, name, claimed, DataSource::ownedFileSource());
        DataDescriptor *added = record.get();
        m_project->addDummyDescriptor(std::move(record));
        if (image) {
            EXPECT_TRUE(IO::saveSharedImageSetToQvf(*image, imagePath(*added), true, nullptr));
        }
        return added;
    }

    QString imagePath(const DataDescriptor &record) const
    {
        return m_folder + "/data/" + record.identifier() + ".qvf";
    }

    bool writeProjectFile() const
    {
        ProjectHelpers::ProjectDB db;
        m_project->configuration(&db.project);
        return ProjectHelpers::writeProjectDB(m_folder, std::move(db));
    }

    /// The project as a fresh start would open it from its folder.
    std::unique_ptr<Project> reopen() const
    {
        const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        return Project::loadLocalProject(m_folder, db.project, false);
    }

    /// Label 1 at voxel (x, y, z) of a frame of a layer, as the brush leaves it.
    static void paint(DataSet &dataSet, std::size_t layer, int frame, int x, int y = 2, int z = 1)
    {
        DataSet::PixelwiseData &data = *dataSet.pixelwise(layer);
        data.labelMap()->get(frame)->mem()->as<uint8_t>()->at(x, y, z) = 1;
        data.refreshFlagsByHistogram(frame);
        data.incrementDataTimestamp();
    }

    Testing::TemporaryDirectory m_dir;
    QString m_folder;
    std::unique_ptr<Project> m_project;
};

}  // namespace Quarvex::Testing
