/*
 * Builds a small local project on disk out of generated CT-like volumes. Each volume is written as
 * a NIfTI file to a temporary folder, the files are imported into a project made by
 * SampleProjectBuilder, and the project's configuration is then written out as the project file.
 * The order is fixed: the import needs finished image files and the project file needs the
 * finished project. A step that fails throws, so later steps do not run on half a project.
 */
#include "support/SampleProjectOnDisk.h"

#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace Quarvex::Testing {

namespace {

std::unique_ptr<SharedImageSet> phantom(int index, int slices)
{
    constexpr int kSize = 96;
    ImageDescriptor descriptor(PixelType::Int16, kSize, kSize, slices);
    descriptor.setSpacing({1.0, 1.0, 2.5}, true);
    auto pixels = TypedImage<int16_t>::zeros(descriptor);
    // The index varies the sphere so that neighbouring cases differ: index 1 gives radius 12 and
    // centre x 48, index 2 gives 14 and 54, index 3 gives 16 and 42. The pairs repeat after 15
    // cases.
    const double radius = 10.0 + (index % 5) * 2.0;
    const double centre = kSize / 2.0 + (index % 3) * 6.0 - 6.0;
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double dx = x - kSize / 2.0;
                // Stretching y by 1.3 makes the body an ellipse, 40 pixels to each side in x but
                // about 30.8 in y, the same on each slice.
                const double dy = (y - kSize / 2.0) * 1.3;
                int16_t value = -1000;
                if (dx * dx + dy * dy < 40.0 * 40.0)
                    value = int16_t(40 + (x + y) % 7);
                // The slice distance counts 2.5 times, matching the spacing set above, so the
                // sphere is round in space, not in voxels. With radius 12 and 24 slices it covers
                // slices 8 to 16. A single slice has sz = -1.25 and still cuts through it.
                const double sx = x - centre, sy = y - kSize / 2.0, sz = (z - slices / 2.0) * 2.5;
                if (sx * sx + sy * sy + sz * sz < radius * radius)
                    value = 300;
                pixels->at(x, y, z) = value;
            }
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(pixels)));
    set->setModality(Data::Modality::CT);
    return set;
}

}  // namespace

void writeSampleProjectOnDisk(const QString &folder, int datasets, SampleLayers layers, int slices)
{
    // The entries hold only paths into this folder, which is deleted with the object, so it has to
    // live until the import has returned.
    QTemporaryDir images;
    if (!images.isValid())
        throw std::runtime_error("Could not create a temporary folder for the sample images");
    std::vector<Import::Entry> entries;
    for (int i = 1; i <= datasets; ++i) {
        // Pads the number to three digits, so 7 becomes "Case 007" and names sort in numeric order
        // up to 999.
        const QString name = QStringLiteral("Case %1").arg(i, 3, 10, QLatin1Char('0'));
        const QString path = images.filePath(name + QStringLiteral(".nii"));
        auto set = phantom(i, slices);
        // The writer gets a bare pointer; the set keeps ownership and is declared first, so it
        // outlives the writer.
        NiftiIoAlgorithm writer(DataList{set.get()});
        writer.setLocation(path.toStdString());
        writer.compute();
        if (writer.status() != 0)
            throw std::runtime_error("Could not write " + path.toStdString());
        Import::Entry entry;
        entry.path = path;
        entry.name = name.toStdString();
        entries.push_back(std::move(entry));
    }

    std::vector<ProjectLayers::PixelwiseLabelType> labels(2);
    labels[0].name = QStringLiteral("Liver");
    labels[0].value = 1;
    labels[0].color = {0.85, 0.35, 0.25, 1.0};
    labels[1].name = QStringLiteral("Lesion");
    labels[1].value = 2;
    labels[1].color = {0.25, 0.7, 0.95, 1.0};
    SampleProjectBuilder builder(folder);
    builder.name(QStringLiteral("Sample project"))
        .projectType(ProjectType::PixelwiseSegmentation)
        .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"), labels);
    // Names both project types, since the annotation layer comes on top of the label layer.
    if (layers == SampleLayers::LabelsAndMarks)
        builder.projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations)
            .annotationLayer(QStringLiteral("Marks"), QStringLiteral("marks"),
                             {annotationType("Tip", GeometricAnnotationKind::Landmark,
                                             Eigen::Vector4d(0.95, 0.3, 0.2, 1.0)),
                              annotationType("Apex", GeometricAnnotationKind::Landmark,
                                             Eigen::Vector4d(1.0, 0.85, 0.1, 1.0)),
                              annotationType("Box", GeometricAnnotationKind::BoundingBox,
                                             Eigen::Vector4d(0.2, 0.9, 0.4, 1.0)),
                              annotationType("Ruler", GeometricAnnotationKind::LineMeasurement,
                                             Eigen::Vector4d(0.3, 0.65, 1.0, 1.0))});
    auto project = builder.build();
    const auto result = project->import(entries, true, LayersToModify::All, nullptr);
    // An import that takes in only some of the images counts as a failure too.
    if (result.importedDatasets != datasets)
        throw std::runtime_error("Could not import the sample images");

    ProjectHelpers::ProjectDB content;
    project->configuration(&content.project);
    if (!ProjectHelpers::writeProjectDB(folder, std::move(content)))
        throw std::runtime_error("Could not write the project file");
}

}  // namespace Quarvex::Testing
