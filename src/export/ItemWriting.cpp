#include "dataset/DataDescriptor.h"
#include "dataset/NiftiIODataComponent.h"
#include "export/ExportRunState.h"
#include "export/ImageOperations.h"
#include "io/ExportWriters.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImageFormats.h"
#include "project/Project.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>

#include <algorithm>

namespace Quarvex::Export::detail {

namespace {

/// Writes the sets into one file with the chosen format's writer. `referenced` is the image
/// that label maps belong to (DICOM segmentations refer to it); may be null.
bool writeImageSets(const ExportOptions &options, const std::vector<SharedImageSet *> &sets,
                    const QString &path, SharedImageSet *referenced, Progress *progress)
{
    DataList data;
    for (SharedImageSet *set : sets)
        data.add(set);
    std::unique_ptr<IoAlgorithm> writer
        = FactoryRegistry::get().instantiateIoAlgorithm(options.imageFormat->algoName, data);
    if (!writer)
        return false;
    if (auto *dicom = dynamic_cast<DicomIoAlgorithm *>(writer.get())) {
        if (referenced)
            dicom->setReferencedImages({referenced});
    } else if (auto *nifti = dynamic_cast<NiftiIoAlgorithm *>(writer.get())) {
        const auto *loaded = sets.front()->components().get<NiftiIODataComponent>();
        if (loaded) {
            if (options.exportLeftHandedNifti)
                nifti->setExportLeftHanded(loaded->loadedLeftHanded.value());
            if (options.exportOriginalPixelValueNifti)
                nifti->setExportToPixelType(loaded->originalDataType.value());
        } else {
            if (options.exportLeftHandedNifti)
                QVX_LOG_WARN("", "Ignoring option to export as left-handed since data was not "
                                 "loaded as NIFTI.");
            if (options.exportOriginalPixelValueNifti)
                QVX_LOG_WARN("", "Ignoring option to export with original pixel type since data "
                                 "was not loaded as NIFTI.");
        }
    }
    Properties writerOptions = options.imageFormat->writerOptions;
    writer->configure(&writerOptions);
    writer->setLocation(path.toStdString());
    writer->setProgress(progress);
    return IO::computeWriter(*writer, path);
}

DataListElement baseRecord(const RunState &run, const DataDescriptor &descriptor)
{
    DataListElement record;
    record.originalDataPath = descriptor.originalDataPath();
    record.identifier = descriptor.identifier();
    const auto &values = descriptor.tags().values();
    for (size_t t = 0; t < run.columns.tagTypes.size(); ++t)
        record.tagValues.push_back(
            t < values.size() ? tagValueText(run.columns.tagTypes[t], values[t]) : std::string());
    if (run.columns.hasLicenses) {
        const auto *license = descriptor.datasetLicense();
        record.license = license ? license->info.name.value() : std::string("/");
    }
    return record;
}

/// The label map of an item, brought onto the image's grid with the encoded values.
void finishLabelMap(RunState &run, Item &item)
{
    SharedImageSet &labelMap = *item.label.labelMap;
    labelMap.setName("label");
    if (item.label.fromTags)
        return;
    if (run.replaceValuesInLabelMaps) {
        const size_t n = std::min(run.sourceValues.size(), run.targetValues.size());
        ReplaceValuesAlgorithm replace(&labelMap);
        replace.setReplaceValues({run.sourceValues.begin(), run.sourceValues.begin() + long(n)},
                                 {run.targetValues.begin(), run.targetValues.begin() + long(n)});
        replace.compute();
    }
    ImageOperations::fitLabelMapToImage(labelMap, *item.image, run.progress);
    if (run.options.preservePatientInformation) {
        if (const Properties *block
            = item.image->properties().subProperties("EncryptedAttributesExtension")) {
            Properties &target = labelMap.properties();
            if (Properties *old = target.subProperties("EncryptedAttributesExtension"))
                target.removeSubProperties(old);
            target.addSubProperties("EncryptedAttributesExtension")->copyFrom(*block);
        }
    }
}

QString fileName(const RunState &run, const QString &path)
{
    return path.mid(run.options.outputFolder.size() + 1);
}

}  // namespace

namespace {

/// The file-name stems of a dataset's items: the base name alone, or base_0, base_1, ... for a
/// dataset of several items.
QStringList itemNames(const QString &baseName, size_t items)
{
    if (items == 1)
        return {baseName};
    QStringList names;
    for (size_t j = 0; j < items; ++j)
        names << baseName + QLatin1Char('_') + QString::number(j);
    return names;
}

/// Every stem a name's files take: the image, its label map and its annotations.
QStringList fileStems(const QString &name)
{
    return {name, name + QStringLiteral("-labels"), name + QStringLiteral("-annotations")};
}

}  // namespace

QString uniqueBaseName(ExportNames &names, QString name, size_t items)
{
    // Names come from users, servers and DICOM headers: nothing may leave the folder, and the
    // data list (whose cells cannot hold tabs or line breaks) names the file as it is on disk.
    for (const char16_t unsafe : {u'/', u'\\', u'\0', u'\t', u'\r', u'\n'})
        name.replace(QChar(unsafe), QLatin1Char('_'));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    // A name is free when none of the files its items would write was written before, so a
    // dataset called "scan_2" or "scan_1" never overwrites the files of a second "scan" or of
    // the frames of a split "scan", nor "scan-labels" the label map of "scan".
    const auto isFree = [&names, items](const QString &candidate) {
        for (const QString &item : itemNames(candidate, items)) {
            for (const QString &stem : fileStems(item)) {
                if (names.stems.contains(stem))
                    return false;
            }
        }
        return true;
    };
    QString candidate = name;
    if (names.useCount.contains(name) || !isFree(name)) {
        // The second "scan" is scan_2, the third scan_3; every name given out is entered too,
        // so a later "scan_2" becomes scan_2_2.
        int &count = names.useCount[name];
        count = std::max(count, 1);
        do {
            candidate = name + QLatin1Char('_') + QString::number(++count);
        } while (names.useCount.contains(candidate) || !isFree(candidate));
    }
    names.useCount.insert(candidate, 1);
    for (const QString &item : itemNames(candidate, items)) {
        for (const QString &stem : fileStems(item))
            names.stems.insert(stem);
    }
    return candidate;
}

void writeItems(RunState &run, const DataDescriptor &descriptor, int position, Prepared &prepared)
{
    const ExportOptions &options = run.options;
    QString baseName;
    if (options.useDatasetNameAsFilename)
        baseName = IO::stripKnownExtension(descriptor.name());
    if (baseName.isEmpty())
        baseName = QString::number(run.exportIndex);
    const size_t count = prepared.items.size();
    baseName = uniqueBaseName(run.names, baseName, count);

    for (size_t j = 0; j < count; ++j) {
        if (!run.reportProgress(position, 4))
            return;
        Item &item = prepared.items[j];
        SharedImageSet &image = *item.image;
        image.setName("data");
        const QString name
            = count == 1 ? baseName : baseName + QLatin1Char('_') + QString::number(j);
        const int32_t frame
            = prepared.frameNumbers.empty()
                  ? 0
                  : prepared.frameNumbers[std::min(j, prepared.frameNumbers.size() - 1)];
        const QString imagePath
            = run.outputPath(name + QLatin1Char('.') + options.imageFormat->extension);
        if (run.shiftScaleEffective)
            ImageOperations::applyShiftScale(image);
        SharedImageSet *labelMap = item.label.labelMap.get();
        if (labelMap) {
            // The label file is written with the image's NIfTI options, and only with those: a
            // label map read from a NIfTI file of its own must not be stored with another
            // handedness than its image, or their voxels would no longer pair up.
            if (const auto *nifti = image.components().get<NiftiIODataComponent>()) {
                if (auto *existing = labelMap->components().get<NiftiIODataComponent>())
                    existing->assign(*nifti);
                else
                    labelMap->components().add(std::make_unique<NiftiIODataComponent>(*nifti));
            } else {
                labelMap->components().erase<NiftiIODataComponent>();
            }
        }

        bool imageWritten = false;
        if (!options.exportLabelmapOnly && (!options.exportSingleFile || !labelMap))
            imageWritten = writeImageSets(options, {&image}, imagePath, nullptr, run.progress);

        bool labelsWritten = true;
        QString labelPath;
        if (labelMap) {
            finishLabelMap(run, item);
            if (options.exportSingleFile && !options.exportLabelmapOnly) {
                labelPath = imagePath;
                imageWritten = labelsWritten
                    = writeImageSets(options, {&image, labelMap}, imagePath, nullptr, run.progress);
            } else {
                labelPath = run.outputPath(name + QStringLiteral("-labels.")
                                           + options.imageFormat->extension);
                labelsWritten
                    = writeImageSets(options, {labelMap}, labelPath, &image, run.progress);
            }
        } else if (item.label.annotations) {
            labelPath = run.outputPath(name + QStringLiteral("-annotations.json"));
            labelsWritten = IO::geometricAnnotationsToJson(
                labelPath, *item.label.annotations,
                run.project.geometricAnnotations(size_t(run.layerIndex))->types(), image,
                run.annotationValueMap);
        }

        if ((!imageWritten && !options.exportLabelmapOnly) || !labelsWritten) {
            ++run.result.failedCount;
            QVX_LOG_ERROR("",
                          "Error during export of dataset {} (imageWritten = {} / "
                          "labelsWritten = {})",
                          descriptor.name().toStdString(), int(imageWritten), int(labelsWritten));
            continue;
        }
        DataListElement record = baseRecord(run, descriptor);
        record.dataPath
            = options.exportLabelmapOnly ? QStringLiteral("/") : fileName(run, imagePath);
        record.labelPath = labelPath.isEmpty() ? QStringLiteral("/") : fileName(run, labelPath);
        record.frameNumber = frame;
        run.addRecord(descriptor, std::move(record));
    }
}

}  // namespace Quarvex::Export::detail
