#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/SampleImages.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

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
        m_project = twoLabelLayersAndMarks(m_folder).name("Road").dataType(dataType).build();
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
