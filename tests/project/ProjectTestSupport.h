#pragma once

#include "dataset/DataDescriptor.h"
#include "project/Project.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

inline ImageMetadata metadata(int slices, int channels, int images = 1)
{
    ImageMetadata m;
    m.width = 64;
    m.height = 48;
    m.slices = slices;
    m.channels = channels;
    m.images = images;
    m.spacing = Eigen::Vector3d(0.5, 0.5, 2.0);
    m.grouping = {"p1|||Patient 1", "s1|||Study", "r1|||Series"};
    return m;
}

inline std::unique_ptr<Project::PixelwiseLayer> labelLayer(const QString &name, const QString &id)
{
    ProjectLayers::PixelwiseLabelType label;
    label.name = "Liver";
    label.value = 1;
    label.color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);
    return std::make_unique<Project::PixelwiseLayer>(name, id, std::vector{label});
}

inline std::unique_ptr<Project::AnnotationLayer> annotationLayer(const QString &name,
                                                                 const QString &id)
{
    ProjectLayers::GeometricAnnotationType type;
    type.name = "Tip";
    type.color = Eigen::Vector4d(0.0, 1.0, 0.0, 1.0);
    type.kind = GeometricAnnotationKind::BoundingBox;
    return std::make_unique<Project::AnnotationLayer>(name, id, std::vector{type});
}

inline void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

/// A local project in folder with two label layers ("liver", "lesion"), one annotation layer
/// ("marks"), three tags, two licences and five datasets: 2D, 2D multi-channel, 3D, 3D
/// multi-channel and 2D again, the last one related to the first. Label files exist for the
/// first dataset.
inline std::unique_ptr<Project> sampleProject(const QString &folder)
{
    Project::Settings settings;
    settings.name = "Sample";
    settings.path = folder;
    settings.projectType = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations;
    settings.dataType = Flags<ProjectDataType>::fromInt(15);
    settings.disabledActions = "Brush";
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    labels.push_back(labelLayer("Liver", "liver"));
    labels.push_back(labelLayer("Lesion", "lesion"));
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    annotations.push_back(annotationLayer("Marks", "marks"));
    auto project
        = Project::createNewLocalProject(settings, std::move(labels), std::move(annotations));

    auto &tags = project->tagSystem();
    tags.appendNewBoolTag("Reviewed", QColor(Qt::red));
    tags.appendNewFloatTag("Score", QColor(Qt::green));
    tags.appendNewEnumTag("Quality", QColor(Qt::blue), {"good", "poor"});

    DatasetLicenseComponent::DatasetInfo open;
    open.name = std::string("Open");
    open.license = std::string("CC-BY");
    DatasetLicenseComponent::DatasetInfo closed;
    closed.name = std::string("Closed");
    closed.commercialUseAllowed = false;
    project->datasetLicenseSystem().addNewLicense(open);
    project->datasetLicenseSystem().addNewLicense(closed);

    const std::vector<ImageMetadata> kinds{metadata(1, 1), metadata(1, 3), metadata(20, 1, 2),
                                           metadata(20, 2), metadata(1, 1, 4)};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        DataSource source;
        source.path = "/images/" + std::to_string(i) + ".nii";
        source.loader = "IO.NiftiIo";
        auto record
            = DataDescriptor::create(*project, QString("Image %1").arg(i), kinds[i], source);
        record->tags().setValues({TagValue::fromBool(i % 2 == 0),
                                  TagValue::fromFloat(float(i) * 0.5f), TagValue::fromEnum(i % 2)});
        project->addDummyDescriptor(std::move(record));
    }
    const auto &records = project->descriptors();
    records[0]->setDatasetLicenseId(project->datasetLicenseSystem().definedLicenses()[0].id);
    records[3]->setDatasetLicenseId(project->datasetLicenseSystem().definedLicenses()[1].id);
    records[4]->addRelatedData({records[0]->identifier(), std::nullopt});
    writeFile(records[0]->pixelwise(0)->dataPath());
    records[0]->pixelwise(0)->setHasData(true);
    return project;
}

}  // namespace Quarvex::Testing
