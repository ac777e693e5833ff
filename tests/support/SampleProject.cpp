/*
 * Assembles small projects for tests. The builder collects settings and layers through chained
 * calls, and build() creates the project from them; the free functions offer ready-made layers,
 * metadata and whole projects. sampleProject() goes further and adds tags, licences and five
 * records that have metadata and a source path but no imported image. There the order counts: tags
 * are defined before values are set, licences before their ids are used.
 */
#include "support/SampleProject.h"

#include "dataset/DataDescriptorIntake.h"
#include "support/TestFiles.h"

#include <QColor>

namespace Quarvex::Testing {

// Sets a name, folder and data type; the project type keeps its default until projectType() is
// called.
SampleProjectBuilder::SampleProjectBuilder(QString folder)
{
    m_settings.name = QStringLiteral("Sample");
    m_settings.path = std::move(folder);
    m_settings.dataType = Flags<ProjectDataType>::fromInt(15);
}

SampleProjectBuilder &SampleProjectBuilder::name(const QString &name)
{
    m_settings.name = name;
    return *this;
}

SampleProjectBuilder &SampleProjectBuilder::projectType(Flags<ProjectType> type)
{
    m_settings.projectType = type;
    return *this;
}

SampleProjectBuilder &SampleProjectBuilder::dataType(Flags<ProjectDataType> type)
{
    m_settings.dataType = type;
    return *this;
}

SampleProjectBuilder &SampleProjectBuilder::disabledActions(const QString &actions)
{
    m_settings.disabledActions = actions;
    return *this;
}

SampleProjectBuilder &SampleProjectBuilder::labelLayer(const QString &name, const QString &id,
                                                       const QString &labelName,
                                                       std::optional<Eigen::Vector4d> color)
{
    ProjectLayers::PixelwiseLabelType label;
    label.name = labelName;
    label.value = 1;
    // Without a colour the label type's own default stays.
    if (color)
        label.color = *color;
    m_labels.push_back(std::make_unique<Project::PixelwiseLayer>(name, id, std::vector{label}));
    return *this;
}

SampleProjectBuilder &
SampleProjectBuilder::labelLayer(const QString &name, const QString &id,
                                 std::vector<ProjectLayers::PixelwiseLabelType> labels)
{
    m_labels.push_back(std::make_unique<Project::PixelwiseLayer>(name, id, std::move(labels)));
    return *this;
}

SampleProjectBuilder &
SampleProjectBuilder::annotationLayer(const QString &name, const QString &id,
                                      std::vector<ProjectLayers::GeometricAnnotationType> types)
{
    m_annotations.push_back(std::make_unique<Project::AnnotationLayer>(name, id, std::move(types)));
    return *this;
}

// Moves the layers out, so one builder serves for one project; the settings are handed over
// unmoved.
std::unique_ptr<Project> SampleProjectBuilder::build()
{
    return Project::createNewLocalProject(m_settings, std::move(m_labels),
                                          std::move(m_annotations));
}

ProjectLayers::GeometricAnnotationType annotationType(const QString &name,
                                                      GeometricAnnotationKind kind,
                                                      std::optional<Eigen::Vector4d> color)
{
    ProjectLayers::GeometricAnnotationType type;
    type.name = name;
    type.kind = kind;
    if (color)
        type.color = *color;
    return type;
}

// Returns the builder rather than the project, so a caller can still change settings or add layers
// before build().
SampleProjectBuilder twoLabelLayersAndMarks(const QString &folder)
{
    SampleProjectBuilder builder(folder);
    builder.projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations)
        .labelLayer("liver", "liver")
        .labelLayer("lesion", "lesion")
        .annotationLayer("marks", "marks",
                         {annotationType("Tip", GeometricAnnotationKind::Landmark),
                          annotationType("Box", GeometricAnnotationKind::BoundingBox),
                          annotationType("Ruler", GeometricAnnotationKind::LineMeasurement)});
    // The named local is returned, not the chain above: the chain yields a reference, and the
    // layers' unique_ptrs cannot be copied.
    return builder;
}

// Makes a layer without a builder. The label is "Liver" with value 1 in red, whatever name the
// layer gets.
std::unique_ptr<Project::PixelwiseLayer> labelLayer(const QString &name, const QString &id)
{
    ProjectLayers::PixelwiseLabelType label;
    label.name = "Liver";
    label.value = 1;
    label.color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);
    return std::make_unique<Project::PixelwiseLayer>(name, id, std::vector{label});
}

// Tip is a bounding box here, as in sampleProject(), but a landmark in twoLabelLayersAndMarks().
std::unique_ptr<Project::AnnotationLayer> annotationLayer(const QString &name, const QString &id)
{
    return std::make_unique<Project::AnnotationLayer>(
        name, id,
        std::vector{annotationType("Tip", GeometricAnnotationKind::BoundingBox,
                                   Eigen::Vector4d(0.0, 1.0, 0.0, 1.0))});
}

// Size, spacing and grouping are fixed, so records made from it carry the same patient, study and
// series.
ImageMetadata metadata(int slices, int channels, int images)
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

std::unique_ptr<Project> sampleProject(const QString &folder)
{
    const Eigen::Vector4d red(1.0, 0.0, 0.0, 1.0);
    auto project
        = SampleProjectBuilder(folder)
              .projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations)
              .disabledActions("Brush")
              .labelLayer("Liver", "liver", "Liver", red)
              .labelLayer("Lesion", "lesion", "Liver", red)
              .annotationLayer("Marks", "marks",
                               {annotationType("Tip", GeometricAnnotationKind::BoundingBox,
                                               Eigen::Vector4d(0.0, 1.0, 0.0, 1.0))})
              .build();

    // Bool, float, enum: the values set in the loop follow this order, which differs from the one
    // in writeFixtureProject().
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

    // In order: a single slice, three channels, a volume with two images, a two-channel volume,
    // four images. The lines after the loop pick records by these indexes, so new kinds belong at
    // the end.
    const std::vector<ImageMetadata> kinds{metadata(1, 1), metadata(1, 3), metadata(20, 1, 2),
                                           metadata(20, 2), metadata(1, 1, 4)};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        DataSource source;
        source.path = "/images/" + std::to_string(i) + ".nii";
        source.loader = "IO.NiftiIo";
        auto record
            = DataDescriptor::create(*project, QString("Image %1").arg(i), kinds[i], source);
        // Index 3 gets false, 1.5 and enum value 1.
        DataDescriptor::Intake::setTagValues(*record, {TagValue::fromBool(i % 2 == 0),
                                                       TagValue::fromFloat(float(i) * 0.5f),
                                                       TagValue::fromEnum(i % 2)});
        project->addDummyDescriptor(std::move(record));
    }
    const auto &records = project->descriptors();
    // Records 0 and 3 take the licences defined above; 1, 2 and 4 stay without one.
    records[0]->setDatasetLicenseId(project->datasetLicenseSystem().definedLicenses()[0].id);
    records[3]->setDatasetLicenseId(project->datasetLicenseSystem().definedLicenses()[1].id);
    records[4]->addRelatedData({records[0]->identifier(), std::nullopt});
    // The label map's file is put in place before the flag says that the first layer has data.
    writeFile(records[0]->pixelwise(0)->dataPath());
    records[0]->pixelwise(0)->setHasData(true);
    return project;
}

}  // namespace Quarvex::Testing
