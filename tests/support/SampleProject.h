#pragma once

#include "dataset/DataDescriptor.h"
#include "project/Project.h"

#include <QString>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Builds the local projects of the tests: settings and layer definitions in a few calls, then
/// `build()` creates the project folder.
class SampleProjectBuilder
{
public:
    explicit SampleProjectBuilder(QString folder);

    SampleProjectBuilder &name(const QString &name);
    SampleProjectBuilder &projectType(Flags<ProjectType> type);
    /// Every data type unless set.
    SampleProjectBuilder &dataType(Flags<ProjectDataType> type);
    SampleProjectBuilder &disabledActions(const QString &actions);
    /// A label layer holding one label of value 1; no colour keeps the label type's default.
    SampleProjectBuilder &labelLayer(const QString &name, const QString &id,
                                     const QString &labelName = QStringLiteral("Organ"),
                                     std::optional<Eigen::Vector4d> color = std::nullopt);
    SampleProjectBuilder &labelLayer(const QString &name, const QString &id,
                                     std::vector<ProjectLayers::PixelwiseLabelType> labels);
    SampleProjectBuilder &
    annotationLayer(const QString &name, const QString &id,
                    std::vector<ProjectLayers::GeometricAnnotationType> types);

    /// Creates the project; throws what the project's creation throws.
    std::unique_ptr<Project> build();

private:
    Project::Settings m_settings;
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> m_labels;
    std::vector<std::unique_ptr<Project::AnnotationLayer>> m_annotations;
};

ProjectLayers::GeometricAnnotationType
annotationType(const QString &name, GeometricAnnotationKind kind,
               std::optional<Eigen::Vector4d> color = std::nullopt);

/// Label layers "liver" and "lesion" (each one label "Organ" of value 1) and the annotation layer
/// "marks" with the types 0 "Tip" (landmark), 1 "Box" (bounding box) and 2 "Ruler" (line), for
/// both kinds of annotation and every data type: the layers the dataset tests edit.
SampleProjectBuilder twoLabelLayersAndMarks(const QString &folder);

/// A label layer with one label "Liver" of value 1 in red.
std::unique_ptr<Project::PixelwiseLayer> labelLayer(const QString &name, const QString &id);
/// An annotation layer with one bounding-box type "Tip" in green.
std::unique_ptr<Project::AnnotationLayer> annotationLayer(const QString &name, const QString &id);

/// Record metadata of a 64 x 48 image with grouping "Patient 1" / "Study" / "Series".
ImageMetadata metadata(int slices, int channels, int images = 1);

/// A local project in folder with two label layers ("liver", "lesion"), one annotation layer
/// ("marks"), three tags, two licences and five datasets: 2D, 2D multi-channel, 3D, 3D
/// multi-channel and 2D again, the last one related to the first. Label files exist for the
/// first dataset.
std::unique_ptr<Project> sampleProject(const QString &folder);

}  // namespace Quarvex::Testing
