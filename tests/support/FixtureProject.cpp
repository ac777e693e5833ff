/*
 * Builds a local project of synthetic datasets in a folder and opens such a project again. The
 * writer creates the project with its layers, tags and licences first, then adds one dataset per
 * loop pass, and writes the project file last, from the finished configuration. What a dataset
 * looks like follows from its index through remainders, with no random numbers, so equal options
 * give equal names, pixels and tag values. The helpers draw pixels and thumbnails and compose the
 * grouping texts.
 */
#include "support/FixtureProject.h"

#include "dataset/DataComponentRegistration.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quarvex::Testing {

namespace {

// A synthetic scan: a bright disc whose place and size vary with the seed, on a gradient.
std::unique_ptr<SharedImageSet> syntheticScan(int seed, int frames, int width, int height,
                                              int slices)
{
    auto image = std::make_unique<SharedImageSet>();
    // The centre stays between 0.3 and just under 0.7 of each side. For seed 1 and width 40 it is
    // 40 * (0.3 + 0.4 * 0.37) = 17.92.
    const double cx = width * (0.3 + 0.4 * ((seed * 37) % 100) / 100.0);
    const double cy = height * (0.3 + 0.4 * ((seed * 61) % 100) / 100.0);
    for (int frame = 0; frame < frames; ++frame) {
        auto pixels = TypedImage<uint16_t>::zeros(
            ImageDescriptor(PixelType::UInt16, width, height, slices));
        // The radius runs from 0.15 to 0.35 of the width and changes with the frame: seed 2 at
        // width 64 gives 16, 19.2 and 22.4.
        const double radius = width * (0.15 + 0.05 * ((seed + frame) % 5));
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Distance from the middle slice counts too, so the disc narrows towards the
                    // first and last slice. With radius 8 and 12 slices, slice 0 is 6 away from
                    // the middle and keeps a radius of 2.
                    const double d = std::hypot(x - cx, y - cy) + std::abs(z - slices / 2);
                    const int disc = d < radius ? 900 - int(d * 6) : 0;
                    pixels->at(x, y, z) = uint16_t(100 + (x + y) * 2 + disc + ((x * y) % 7) * 5);
                }
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(0.5, 0.5, slices > 1 ? 2.0 : 1.0), true);
        image->add(shared);
    }
    image->setModality(Data::Modality::CT);
    return image;
}

// A 128-pixel picture in the manner of a scan, for projects without images.
void writeSyntheticThumbnail(int seed, const QString &path)
{
    QImage image(128, 128, QImage::Format_Grayscale8);
    // The centre lies between 40 and 87 and the radius between 18 and 37, so the disc stays inside
    // the 128 pixels (40 - 37 = 3, 87 + 37 = 124).
    const int cx = 40 + (seed * 37) % 48;
    const int cy = 40 + (seed * 61) % 48;
    const int radius = 18 + seed % 20;
    for (int y = 0; y < 128; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < 128; ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            line[x] = uchar(d2 < radius * radius ? 220 - d2 / 20 : 20 + (x + y) / 8);
        }
    }
    // QImage::save does not create missing folders.
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG"))
        throw std::runtime_error("Could not write a fixture thumbnail");
}

// The first letter of the prefix picks the display word: ("p", 3, true) gives "p3||| Patient 3 "
// and ("s", 2, true) gives "s2|||Study 2 ". The outer blanks are part of the value. Without
// display the text is three blanks rather than nothing.
std::string groupValue(const char *prefix, int number, bool withDisplay)
{
    const std::string id = prefix + std::to_string(number);
    if (!withDisplay)
        return id + "|||   ";
    return id + "|||"
           + (prefix[0] == 'p'   ? " Patient "
              : prefix[0] == 's' ? "Study "
                                 : "Series ")
           + std::to_string(number) + " ";
}

}  // namespace

std::unique_ptr<Project> writeFixtureProject(const QString &folder, const FixtureOptions &options)
{
    Vindra::registerDataComponents();
    Project::Settings settings;
    settings.name = QStringLiteral("Fixture");
    settings.path = folder;
    settings.dataType = Flags<ProjectDataType>::fromInt(15);
    settings.projectType = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations;

    const auto label = [](const char *name, Eigen::Vector4d color) {
        ProjectLayers::PixelwiseLabelType type;
        type.name = name;
        type.value = 1;
        type.color = color;
        return type;
    };
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    // Liver has to stay the first layer: the label maps below are saved through pixelwise(0).
    labels.push_back(std::make_unique<Project::PixelwiseLayer>(
        "Liver", "liver", std::vector{label("Liver", Eigen::Vector4d(0.9, 0.2, 0.2, 1.0))}));
    labels.push_back(std::make_unique<Project::PixelwiseLayer>(
        "Lesion", "lesion", std::vector{label("Lesion", Eigen::Vector4d(0.2, 0.8, 0.3, 1.0))}));
    ProjectLayers::GeometricAnnotationType tip;
    tip.name = "Tip";
    tip.kind = GeometricAnnotationKind::Landmark;
    tip.color = Eigen::Vector4d(1.0, 0.8, 0.0, 1.0);
    std::vector<std::unique_ptr<Project::AnnotationLayer>> marks;
    marks.push_back(std::make_unique<Project::AnnotationLayer>("Marks", "marks", std::vector{tip}));
    std::unique_ptr<Project> project
        = Project::createNewLocalProject(settings, std::move(labels), std::move(marks));

    // The order here, bool, enum, float, is the order in which the loop passes its tag values.
    TagSystem &tags = project->tagSystem();
    tags.appendNewBoolTag("Reviewed", QColor("#e8a33d"));
    tags.appendNewEnumTag("Quality", QColor("#3d8fd1"), {"unrated", "good", "poor"});
    tags.appendNewFloatTag("Score", QColor("#8e6ccf"));
    DatasetLicenseComponent::DatasetInfo open;
    open.name = std::string("Open Data");
    open.license = std::string("CC-BY-4.0");
    DatasetLicenseComponent::DatasetInfo restricted;
    restricted.name = std::string("Restricted");
    restricted.commercialUseAllowed = false;
    project->datasetLicenseSystem().addNewLicense(open);
    project->datasetLicenseSystem().addNewLicense(restricted);
    const auto &licenses = project->datasetLicenseSystem().definedLicenses();

    static const char *const kOrgans[] = {"Liver", "Kidney", "Lung", "Brain", "Knee", "Heart"};
    for (int i = 0; i < options.datasets; ++i) {
        // Kind 1 is a volume, kind 2 has three frames, 0 and 3 are single slices. With the organ
        // cycling over six names, index 5 becomes "Heart_CT_06".
        const int kind = i % 4;
        const QString name = QString("%1_%2_%3")
                                 .arg(kOrgans[i % 6])
                                 .arg(kind == 1   ? "CT"
                                      : kind == 2 ? "US"
                                                  : "MR")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'));
        Import::Entry entry;
        entry.path = QString("/fixture/source/scan_%1.nii").arg(i, 5, 10, QLatin1Char('0'));
        entry.name = name.toStdString();
        // Declared outside the branch because the label map further down is made from the same
        // pixels; import gets a raw pointer only.
        std::unique_ptr<SharedImageSet> image;
        if (options.images) {
            if (kind == 1)
                image = syntheticScan(i, 1, 40, 40, 12);
            else if (kind == 2)
                image = syntheticScan(i, 3, 64, 48, 1);
            else
                image = syntheticScan(i, 1, 64, 64, 1);
            const auto result = project->import(entry, true, image.get(), nullptr, nullptr);
            if (result.importedDatasets != 1)
                throw std::runtime_error("Could not write fixture dataset " + entry.name);
        } else {
            ImageMetadata metadata;
            metadata.width = 64;
            metadata.height = kind == 2 ? 48 : 64;
            metadata.slices = kind == 1 ? 12 : 1;
            metadata.images = kind == 2 ? 3 : 1;
            metadata.channels = 1;
            metadata.spacing = Eigen::Vector3d(0.5, 0.5, 1.0);
            metadata.modality = 2;
            project->addDummyDescriptor(
                DataDescriptor::create(*project, name, metadata, DataSource::ownedFileSource()));
            if (options.thumbnails)
                writeSyntheticThumbnail(i, project->descriptors().back()->thumbnailPath());
        }
        // Both branches leave the new dataset at the end of the list, which is what back() relies
        // on.
        DataDescriptor &record = *project->descriptors().back();
        ImageMetadata metadata = record.imageMetadata();
        // The max() keeps the remainder from dividing by zero. With 7 patients, index 9 goes to
        // patient 9 % 7 + 1 = 3.
        const int patient = i % std::max(1, options.patients) + 1;
        metadata.patientName = "Patient " + std::to_string(patient);
        // Patient 7 alone has a blank display text, so fewer than 7 patients leave that case out.
        // Index 6 gives "p7|||   ", "s1|||Study 1 " and "r1|||Series 1 ".
        metadata.grouping = {groupValue("p", patient, patient != 7),
                             groupValue("s", i % 3 + 1, true), groupValue("r", i % 2 + 1, true)};
        if (i % 11 == 10)
            metadata.grouping.resize(1);  // no study or series
        // The metadata above is a copy; the changes reach the record only here.
        DataDescriptor::WriteBack(record).setImageMetadata(metadata);
        // Index 7 gets false, enum value 1 and 3.5; index 8 gets 0 as its score because it divides
        // by 4.
        DataDescriptor::Intake::setTagValues(
            record, {TagValue::fromBool(i % 3 == 0), TagValue::fromEnum(i % 3),
                     TagValue::fromFloat(i % 4 == 0 ? 0.0f : float(i) * 0.5f)});
        if (i % 3 != 2)
            record.setDatasetLicenseId(licenses[std::size_t(i % 3)].id);
        if (i % 6 == 4)
            record.requestCommentsChange(QString("Check the contrast phase of %1").arg(name));
        if (i % 7 == 3)
            record.considerFrameAnnotated(0, true);
        if (options.images && i % 5 == 0) {
            std::unique_ptr<SharedImageSet> labelMap = Seg::createCompatibleLabelMap(*image);
            for (int f = 0; f < int(labelMap->size()); ++f) {
                const auto *pixels = image->get(f)->mem()->as<uint16_t>();
                auto *out = labelMap->mem(f)->as<uint8_t>();
                // 600 separates disc from background at the sizes used above: inside the disc
                // values stay above 850, outside they reach at most 382.
                for (std::size_t v = 0; v < pixels->elements(); ++v)
                    out->pointer()[v] = pixels->pointer()[v] > 600 ? 1 : 0;
            }
            if (!record.pixelwise(0)->saveLabelMap(*labelMap, true, "", nullptr))
                throw std::runtime_error("Could not write a fixture label map");
        }
        // Comes last, after the other changes to the record, so that they happen before it turns
        // read-only. Among the default 30 datasets it hits 6 and 19.
        if (i % 13 == 6)
            record.requestReadOnlyChange(true);
    }

    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    if (!ProjectHelpers::writeProjectDB(folder, std::move(db)))
        throw std::runtime_error("Could not write the fixture project file");
    return project;
}

// Works in three steps: the root properties, then the project data read with them, then the
// project built from that data.
std::unique_ptr<Project> openFixtureProject(const QString &folder, bool readOnly)
{
    Vindra::registerDataComponents();
    ProjectHelpers::ProjectDB db
        = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    return Project::loadLocalProject(folder, db.project, readOnly);
}

}  // namespace Quarvex::Testing
