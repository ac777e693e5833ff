#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "project/Project.h"
#include "support/SampleProject.h"

#include <QString>

#include <map>
#include <memory>
#include <string>

namespace Quarvex::Testing {

/// An in-memory project for the export's choices: label layers "liver" and "lesion" (one label
/// each), the annotation layer "marks" (Tip, Box, Ruler), a bool tag "Reviewed" and an enum tag
/// "Quality" (good, poor), the licences "open" and "clinical", and records added by the test.
class MemoryProject
{
public:
    MemoryProject()
    {
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        labels.push_back(labelLayer(QStringLiteral("Liver"), QStringLiteral("liver")));
        labels.push_back(labelLayer(QStringLiteral("Lesion"), QStringLiteral("lesion")));
        std::vector<std::unique_ptr<Project::AnnotationLayer>> marks;
        marks.push_back(std::make_unique<Project::AnnotationLayer>(
            QStringLiteral("Marks"), QStringLiteral("marks"),
            std::vector<ProjectLayers::GeometricAnnotationType>{
                annotationType("Tip", GeometricAnnotationKind::Landmark),
                annotationType("Box", GeometricAnnotationKind::BoundingBox),
                annotationType("Ruler", GeometricAnnotationKind::LineMeasurement)}));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation
                                            | ProjectType::GeometricAnnotations
                                            | ProjectType::ImagewiseClassification,
                                        std::move(labels), std::move(marks));
        project->tagSystem().appendNewBoolTag(QStringLiteral("Reviewed"), Qt::green);
        project->tagSystem().appendNewEnumTag(QStringLiteral("Quality"), Qt::blue,
                                              {QStringLiteral("good"), QStringLiteral("poor")});
        DatasetLicenseSystem::DatasetLicense open, clinical;
        open.info.name.setValue("Open");
        clinical.info.name.setValue("Clinical");
        openId = open.id;
        clinicalId = clinical.id;
        project->datasetLicenseSystem().defineNewLicenses({open, clinical});
    }

    /// A record named and identified `id`, with its tag values and licence.
    DataDescriptor &add(const std::string &id, bool reviewed = false, unsigned long quality = 0,
                        const QString &license = {})
    {
        ImageMetadata meta = metadata(1, 1);
        auto record = std::make_unique<DataDescriptor>(*project, meta, QString::fromStdString(id));
        record->requestNameChange(QString::fromStdString(id));
        record->setDatasetLicenseId(license);
        TagValues tags = record->tags();
        tags.setBool(0, reviewed);
        tags.setEnum(1, quality);
        DataDescriptor::Intake::setTagValues(*record, tags.values());
        DataDescriptor &out = *record;
        records[id] = &out;
        project->addDummyDescriptor(std::move(record));
        return out;
    }

    std::unique_ptr<Project> project;
    QString openId, clinicalId;
    std::map<std::string, DataDescriptor *> records;
};

}  // namespace Quarvex::Testing
