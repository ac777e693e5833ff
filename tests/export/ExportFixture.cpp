/*
 * Builds a small project on disk for export tests and the export options that go with it.
 * Synthetic images are written to a temporary folder and imported into a new project, which then
 * receives tags, licences, label maps and annotations that differ from record to record, so that
 * filters and layers have something to tell apart. The project file is written last. The options
 * are derived from the project's own layers and tag types, so they follow its layer order. A
 * failed step while building the project throws instead of leaving a partial fixture.
 */
#include "export/ExportFixture.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "io/ImageFormats.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>

namespace Quarvex::Testing {

namespace {

// A bright ball of 1000 on a background of 100. The radius of 4 is measured in voxel indices, not
// in world units; with a spacing of 2 along z the ball is therefore twice as long in that
// direction. organs() repeats the same test, so labels and bright voxels coincide.
std::unique_ptr<SharedImageSet> volume()
{
    ImageDescriptor d(PixelType::Int16, 32, 24, 8);
    d.setSpacing({1.0, 1.0, 2.0}, true);
    auto pixels = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                pixels->at(x, y, z)
                    = (Eigen::Vector3i(x, y, z) - ballCentre()).cast<double>().norm() <= 4 ? 1000
                                                                                           : 100;
    auto set = std::make_unique<SharedImageSet>(std::move(pixels));
    set->setModality(Data::Modality::CT);
    return set;
}

// A diagonal ramp whose largest value is 39 + 29 = 68, well within 8 bits.
std::unique_ptr<SharedImageSet> picture()
{
    auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 40, 30));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pixels->at(x, y, 0) = uint8_t(x + y);
    return std::make_unique<SharedImageSet>(std::move(pixels));
}

void writeNifti(SharedImageSet &set, const QString &path)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path.toStdString());
    writer.compute();
    // The writer reports failure through its status, which is turned into an exception here so
    // that a missing file does not surface later as an import problem.
    if (writer.status() != 0)
        throw std::runtime_error("Could not write " + path.toStdString());
}

// Labels the ball with 1 and, unless vesselsOnly is set, the row y = 0 of the last slice with 2.
// The ball is tested first and wins where both would apply. The cast relies on the compatible
// label map holding 8-bit pixels.
std::unique_ptr<SharedImageSet> organs(const SharedImageSet &image, bool vesselsOnly)
{
    auto labels = Seg::createCompatibleLabelMap(image);
    auto &mem = static_cast<TypedImage<uint8_t> &>(*labels->get()->mem());
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                if ((Eigen::Vector3i(x, y, z) - ballCentre()).cast<double>().norm() <= 4)
                    mem.at(x, y, z) = 1;
                else if (!vesselsOnly && z == 7 && y == 0)
                    mem.at(x, y, z) = 2;
            }
    // The loops wrote straight into the pixel memory, so the image is told of the change once they
    // are done.
    labels->get()->setDirtyMem();
    return labels;
}

Import::Entry entry(const QString &path, const std::string &name)
{
    Import::Entry e;
    e.path = path;
    e.name = name;
    return e;
}

// The leading 0 is the index of the type in the annotation layer, where Tip comes first; box()
// uses 1 for Box. Positions are given in pixels and stored in world coordinates.
GeometricAnnotation landmark(const SharedImage &frame, double x, double y)
{
    return {0, frame.pixelToWorld(Eigen::Vector3d(x, y, 0))};
}

GeometricAnnotation box(const SharedImage &frame, Eigen::Vector2d low, Eigen::Vector2d high)
{
    Geometry::AlignedBox b;
    b.min = frame.pixelToWorld(Eigen::Vector3d(low.x(), low.y(), 0));
    b.max = frame.pixelToWorld(Eigen::Vector3d(high.x(), high.y(), 0));
    return {1, b};
}

}  // namespace

std::unique_ptr<Project> writeExportFixture(const QString &folder)
{
    // Deleted with its contents when the function returns, so the source images exist only while
    // the project is being built.
    QTemporaryDir sources;
    std::vector<Import::Entry> entries;
    for (const char *name : {"ct1", "ct2", "ct3", "ct4", "ct5"}) {
        const QString path
            = sources.filePath(QString::fromLatin1(name) + QStringLiteral(".nii.gz"));
        writeNifti(*volume(), path);
        entries.push_back(entry(path, name));
    }
    const QString xray = sources.filePath(QStringLiteral("xray.nii"));
    writeNifti(*picture(), xray);
    entries.push_back(entry(xray, "xray"));

    // The values 1 and 2 must match what organs() writes into the first label layer.
    std::vector<ProjectLayers::PixelwiseLabelType> organLabels(2);
    organLabels[0].name = QStringLiteral("Liver");
    organLabels[0].value = 1;
    organLabels[1].name = QStringLiteral("Lesion");
    organLabels[1].value = 2;
    auto project
        = SampleProjectBuilder(folder)
              .name(QStringLiteral("Export fixture"))
              .projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations
                           | ProjectType::ImagewiseClassification)
              .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"), organLabels)
              .labelLayer(QStringLiteral("Vessels"), QStringLiteral("vessels"),
                          QStringLiteral("Vessel"))
              .annotationLayer(QStringLiteral("Marks"), QStringLiteral("marks"),
                               {annotationType("Tip", GeometricAnnotationKind::Landmark),
                                annotationType("Box", GeometricAnnotationKind::BoundingBox),
                                annotationType("Ruler", GeometricAnnotationKind::LineMeasurement)})
              .build();
    // The order of these calls fixes the tag indices used below: 0 for Reviewed, 1 for Quality and
    // 2 for Score. Quality 0 is good and 1 is poor.
    TagSystem &tags = project->tagSystem();
    tags.appendNewBoolTag(QStringLiteral("Reviewed"), Qt::green);
    tags.appendNewEnumTag(QStringLiteral("Quality"), Qt::blue,
                          {QStringLiteral("good"), QStringLiteral("poor")});
    tags.appendNewFloatTag(QStringLiteral("Score"), Qt::red);
    if (project->import(entries, true, LayersToModify::All, nullptr).importedDatasets != 6)
        throw std::runtime_error("Could not import the fixture images");

    DatasetLicenseSystem::DatasetLicense open, restricted;
    open.info.name.setValue("Open");
    restricted.info.name.setValue("Restricted");
    // The list receives copies, while the table below reads the ids from the local objects. This
    // works only because an id is already set when a licence is constructed.
    project->datasetLicenseSystem().defineNewLicenses({open, restricted});

    struct Values
    {
        const char *name;
        bool reviewed;
        unsigned long quality;
        float score;
        QString license;
    };
    const Values values[] = {{"ct1", true, 0, 0.5f, open.id},
                             {"ct2", true, 1, 2.25f, open.id},
                             {"ct3", false, 0, 0.f, restricted.id},
                             {"ct4", true, 0, 0.f, {}},
                             {"ct5", false, 1, 0.f, {}},
                             {"xray", true, 0, 0.f, {}}};
    for (const auto &descriptor : project->descriptors()) {
        // Rows are matched by name, so the order in which the import created the records does not
        // matter.
        for (const Values &v : values) {
            if (descriptor->name() != QLatin1String(v.name))
                continue;
            // Edits a copy of the tag values, which takes effect only when it is handed back
            // through setTagValues().
            TagValues t = descriptor->tags();
            t.setBool(0, v.reviewed);
            t.setEnum(1, v.quality);
            t.setFloat(2, v.score);
            DataDescriptor::Intake::setTagValues(*descriptor, t.values());
            descriptor->setDatasetLicenseId(v.license);
        }
        const std::string name = descriptor->name().toStdString();
        auto image = descriptor->loadImage(nullptr);
        if (!image)
            throw std::runtime_error("Could not load " + name);
        if (name == "xray") {
            const SharedImage &frame = *image->get();
            // The outer list has one entry for the single frame. The two boxes overlap between (2
            // + 4, 3 + 5) = (6, 8) and (9, 12), and no Ruler is placed.
            std::vector<std::vector<GeometricAnnotation>> marks{
                {landmark(frame, 5, 5), landmark(frame, 30, 20), box(frame, {2, 3}, {9, 12}),
                 box(frame, {6, 8}, {15, 20})}};
            if (!descriptor->geometricAnnotations(0)->saveAnnotations(marks, true, "", nullptr))
                throw std::runtime_error("Could not write the annotations");
            continue;
        }
        // ct5 counts as annotated but has no label map, which keeps the two conditions apart.
        if (name == "ct5") {
            descriptor->considerFrameAnnotated(0, true);
            continue;
        }
        if (!descriptor->pixelwise(0)->saveLabelMap(*organs(*image, false), true, "", nullptr))
            throw std::runtime_error("Could not write the label map of " + name);
        // ct1 and ct2 have both label layers, while ct3 and ct4 have only the first.
        if ((name == "ct1" || name == "ct2")
            && !descriptor->pixelwise(1)->saveLabelMap(*organs(*image, true), true, "", nullptr))
            throw std::runtime_error("Could not write the vessels of " + name);
    }
    // Comes after all changes to tags, licences and labels, so the configuration is taken from the
    // finished project.
    ProjectHelpers::ProjectDB content;
    project->configuration(&content.project);
    if (!ProjectHelpers::writeProjectDB(folder, std::move(content)))
        throw std::runtime_error("Could not write the project file");
    return project;
}

Export::ExportOptions fixtureOptions(const Project &project, const char *format,
                                     const QString &outputFolder)
{
    Export::ExportOptions options;
    options.outputFolder = outputFolder;
    for (const IO::OutputFormat &row : IO::outputFormats()) {
        if (row.name == QLatin1String(format)) {
            // Keeps a pointer to the row itself, not a copy, so the format list must outlive the
            // options. An unknown name leaves the field at its default.
            options.imageFormat = &row;
            break;
        }
    }
    const auto &tagTypes = project.tagSystem().tagTypes();
    for (TagFilterState *filter :
         {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
          &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter})
        filter->setEmptyFilters(tagTypes);
    // One encoding per layer, in layer order, with each label exported under its own value: 1 and
    // 2 for Organs.
    for (const auto &layer : project.pixelwiseLayers()) {
        Export::ExportOptions::LabelEncodingOptions::PixelwiseEncodingOptions encoding;
        for (const auto &label : layer->types())
            encoding.values.push_back(label.value);
        options.labelEncoding.pixelwise.push_back(encoding);
    }
    for (const auto &layer : project.geometricAnnotationLayers()) {
        Export::ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions encoding;
        // Types are numbered from 1, giving Tip 1, Box 2 and Ruler 3, so no type is encoded as 0.
        // The 8-bit value limits a layer to 255 types.
        for (size_t t = 0; t < layer->types().size(); ++t)
            encoding.values.push_back(uint8_t(t + 1));
        options.labelEncoding.geometricAnnotations.push_back(encoding);
    }
    options.labelEncoding.activeExportType = {Export::LabelMapLayer, 0};
    return options;
}

}  // namespace Quarvex::Testing
