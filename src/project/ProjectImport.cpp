#include "project/ProjectImport.h"

#include "common/QFormat.h"
#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "io/Thumbnail.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <fmt/format.h>

#include <cmath>

namespace Quarvex {

namespace {

constexpr int kThumbnailSize = 400;

/// Window and level of the 2D display from the 0.1 % and 99.9 % quantiles of the focus frame.
void autoWindow(SharedImageSet &image)
{
    if (image.empty())
        return;
    const HistogramDataComponent histogram(&image);
    const auto [low, high] = histogram.computeAutoWindowing(0.001, 1.0 - 0.001);
    if (!std::isfinite(low) || !std::isfinite(high))
        return;
    auto *options = image.components().getOrCreate<DisplayOptions2d>();
    options->setWindow(high - low);
    options->setLevel((high + low) / 2.0);
}

/// "M", "F", "O" or nothing.
QString sexLetter(int sex)
{
    switch (sex) {
    case ImageInfoDataComponent::Male:
        return QStringLiteral("M");
    case ImageInfoDataComponent::Female:
        return QStringLiteral("F");
    case ImageInfoDataComponent::Other:
        return QStringLiteral("O");
    default:
        return {};
    }
}

/// Name from the patient information of an image: the patient with sex and birth date, or the
/// series instance UID when there is no patient name.
QString nameFromImageInfo(const ImageInfoDataComponent &info)
{
    const QString patient = QString::fromStdString(info.patientName.value());
    if (patient.isEmpty())
        return QString::fromStdString(info.seriesInstanceUid.value());
    const QString sex = sexLetter(info.patientSex.value());
    const QDate birth
        = QDate::fromString(QString::fromStdString(info.patientBirthDate.value()), "yyyyMMdd");
    const QString date = birth.isValid() ? birth.toString("yyyy-MM-dd") : QString();
    if (!sex.isEmpty() && !date.isEmpty())
        return patient + QString(" (%1, %2)").arg(sex, date);
    if (!sex.isEmpty())
        return patient + QString(" (%1)").arg(sex);
    if (!date.isEmpty())
        return patient + QString(" (%1)").arg(date);
    return patient;
}

QString datasetName(const Import::Entry &entry, const SharedImageSet &image, std::size_t index)
{
    QString name = QString::fromStdString(entry.name);
    if (name.isEmpty())
        if (const auto *info = image.components().get<ImageInfoDataComponent>())
            name = nameFromImageInfo(*info);
    if (name.isEmpty())
        name = QFileInfo(entry.path).baseName();
    if (name.isEmpty())
        name = QString::fromStdString(image.name());
    if (name.isEmpty())
        name = QStringLiteral("<noname>");
    if (index > 0)
        name += QString(" (%1)").arg(index);
    return name;
}

/// The image's source as a local project stores it for a linked (not copied) dataset.
DataSource linkedSource(const Project &project, const Import::Entry &entry,
                        const DataSourceComponent::DataSourceInfo &info)
{
    DataSource source;
    source.path = entry.path.toStdString();
    source.loader = info.ioAlgorithmName;
    source.options = info.config;
    source.imageIndex = uint64_t(std::max(0, info.imageIndex));
    const QDir projectFolder(project.projectPath());
    const Filesystem::Url url(entry.path.toStdString());
    if (!url.scheme().empty()) {
        if (url.isLocalFile()) {
            source.path = projectFolder.relativeFilePath(QString::fromStdString(url.toLocalFile()))
                              .toStdString();
            for (const auto &subquery : url.subqueries()) {
                if (subquery.key == "series")
                    source.options.setParam("seriesInstanceUID", subquery.value);
                else if (subquery.key == "recursive")
                    source.options.setParam("recursive", subquery.value);
            }
        }
    } else {
        source.path = projectFolder.relativeFilePath(entry.path).toStdString();
    }
    return source;
}

bool isDuplicate(const Project &project, const Import::Entry &entry, uint64_t imageIndex)
{
    // Both sides cleaned, so that two spellings of one file are one dataset.
    const QString path = QDir::cleanPath(entry.path);
    for (const auto &descriptor : project.descriptors())
        if (QDir::cleanPath(descriptor->originalDataPath()) == path
            && descriptor->dataSource().imageIndex == imageIndex)
            return true;
    return false;
}

bool writeThumbnail(const SharedImageSet &image, const QString &path)
{
    const std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(image, kThumbnailSize);
    if (!thumbnail)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && thumbnail->save(&file, "png") && file.commit();
}

/// Removes what was written for a dataset that is dropped from the import: its owned image
/// file and its thumbnail, only inside the project folder.
void removeWrittenFiles(const Project &project, const DataDescriptor &descriptor)
{
    const QString folder = project.projectPath();
    if (descriptor.dataSource().isOwnedByProject(false))
        ProjectFolder::removeFileInside(
            folder, QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()));
    ProjectFolder::removeFileInside(folder, descriptor.thumbnailPath());
}

void append(ProjectImportResult &into, ProjectImportResult &&from)
{
    into.importedDatasets += from.importedDatasets;
    into.skippedDatasets += from.skippedDatasets;
    into.duplicateDatasets += from.duplicateDatasets;
    into.failedLabelMaps += from.failedLabelMaps;
    into.importedLabelMaps += from.importedLabelMaps;
    into.interrupted = into.interrupted || from.interrupted;
    for (auto &error : from.errors)
        into.errors.push_back(std::move(error));
    for (auto &id : from.newIds)
        into.newIds.push_back(std::move(id));
    for (auto &entry : from.labelMapEntries)
        into.labelMapEntries.push_back(std::move(entry));
}

}  // namespace

ProjectImportResult ProjectImport::importEntries(Project &project,
                                                 const std::vector<Import::Entry> &entries,
                                                 bool copy, LayersToModify layers,
                                                 Progress *progress)
{
    ProjectImportResult result;
    if (project.isReadOnly()) {
        result.errors.emplace_back("Project is readonly.");
        return result;
    }
    const SignalBlocker blocker(project.signalDescriptorModified);
    Progress::Task task(progress, int(entries.size()), "Importing data...");

    auto cache = std::make_shared<Dicom::DatasetCache>(VindraSettings().dicomCacheSize.value());
    cache->setAuthorizationProvider(project.authProviderShared());

    for (const Import::Entry &entry : entries) {
        if (task.wasCanceled()) {
            task.incrementStep();
            break;
        }
        append(result, importEntry(project, entry, copy, nullptr, cache, progress));
        task.incrementStep();
    }

    if (!project.isRemoteProject() && !result.newIds.empty())
        project.signalDescriptorsAdded();
    if (task.wasCanceled()) {
        result.interrupted = true;
        return result;
    }

    for (const Import::Entry &entry : result.labelMapEntries) {
        auto images = Import::loadEntryAsImage(entry, cache, progress);
        if (!images) {
            result.errors.push_back("Could not load labelmap data from "
                                    + entry.path.toStdString());
            ++result.failedLabelMaps;
            continue;
        }
        for (const auto &image : *images) {
            if (importLayers(project, {image.get()}, layers, progress)) {
                ++result.importedLabelMaps;
            } else {
                result.errors.push_back("Failed to import layers for entry: "
                                        + entry.path.toStdString());
                ++result.failedLabelMaps;
            }
        }
    }
    return result;
}

ProjectImportResult ProjectImport::importEntry(Project &project, const Import::Entry &entry,
                                               bool copy, SharedImageSet *givenImage,
                                               std::shared_ptr<Dicom::DatasetCache> cache,
                                               Progress *progress)
{
    ProjectImportResult result;
    const std::string path = entry.path.toStdString();
    QVX_LOG_DEBUG("", "Trying to import {}", path);

    std::vector<std::unique_ptr<SharedImageSet>> loaded;
    std::vector<SharedImageSet *> images;
    const bool useGiven = givenImage && copy;
    if (useGiven) {
        images.push_back(givenImage);
    } else {
        auto sets = Import::loadEntryAsImage(entry, std::move(cache), progress);
        if (!sets) {
            result.errors.push_back(
                fmt::format("Cannot add data to project: Failed to load dataset from {}: ", path)
                + sets.error());
            return result;
        }
        loaded = std::move(*sets);
        for (const auto &set : loaded)
            images.push_back(set.get());
    }

    const bool remote = project.isRemoteProject();
    for (std::size_t i = 0; i < images.size(); ++i) {
        SharedImageSet &image = *images[i];
        if (image.modality() == Data::Modality::Label) {
            result.labelMapEntries.push_back(entry);
            continue;
        }

        DataSource source;
        if (useGiven) {
            source = DataSource::ownedFileSource();
        } else {
            const auto *component = image.components().get<DataSourceComponent>();
            if (!component || component->sources().empty()) {
                result.errors.push_back(fmt::format("Cannot add data to project: dataset #{} from "
                                                    "{} did not contain DataSourceComponent.",
                                                    i, path));
                continue;
            }
            const DataSourceComponent::DataSourceInfo &info = component->sources().front();
            if (isDuplicate(project, entry, uint64_t(std::max(0, info.imageIndex)))) {
                ++result.duplicateDatasets;
                continue;
            }
            if (remote) {
                autoWindow(image);
                source.loader = info.ioAlgorithmName;
                source.options = info.config;
                source.imageIndex = uint64_t(std::max(0, info.imageIndex));
            } else if (copy) {
                source = DataSource::ownedFileSource();
            } else {
                source = linkedSource(project, entry, info);
            }
            source.options.removeParam("location");
            source.options.removeParam("filename");
        }

        auto descriptor
            = DataDescriptor::create(project, datasetName(entry, image, i), image, source);
        descriptor->setOriginalDataPath(entry.path);
        if (!project.isDatasetCompatible(descriptor->imageMetadata())) {
            ++result.skippedDatasets;
            continue;
        }

        if (remote) {
            // The server client cannot upload datasets yet: nothing reached the server.
            result.errors.push_back(fmt::format(
                "Could not upload dataset {} to server: {}.", descriptor->name().toStdString(),
                "adding datasets is not available for server projects yet"));
            continue;
        }

        autoWindow(image);
        writeThumbnail(image, descriptor->thumbnailPath());
        if (descriptor->dataSource().isOwnedByProject(false)
            && !descriptor->saveImage(image, progress)) {
            result.errors.push_back(fmt::format("Cannot add data to project: Failed to save from "
                                                "{} to QuarvexFile in project directory",
                                                path));
            removeWrittenFiles(project, *descriptor);
            continue;
        }

        if (!entry.labelMapPath.isEmpty()
            && project.settings().projectType.testFlag(ProjectType::PixelwiseSegmentation)) {
            auto added = project.addLabelMapToProject(image, descriptor.get(), entry.labelMapPath,
                                                      progress);
            if (added) {
                ++result.importedLabelMaps;
            } else {
                ++result.failedLabelMaps;
                result.errors.push_back(added.error());
                // Nothing of a dropped dataset stays in the project folder.
                removeWrittenFiles(project, *descriptor);
                for (const auto &record : descriptor->pixelwiseRecords())
                    ProjectFolder::removeFileInside(project.projectPath(), record->dataPath());
                continue;
            }
        }

        ++result.importedDatasets;
        result.newIds.push_back(descriptor->identifier().toStdString());
        project.m_descriptors.push_back(std::move(descriptor));
    }
    return result;
}

bool ProjectImport::importLayers(Project &project, const std::vector<SharedImageSet *> &labelMaps,
                                 LayersToModify layers, Progress *progress)
{
    if (labelMaps.empty())
        return false;
    Dicom::ReferencedInstancesComponent references;
    for (const SharedImageSet *labelMap : labelMaps) {
        const auto *component
            = labelMap ? labelMap->components().get<Dicom::ReferencedInstancesComponent>()
                       : nullptr;
        if (!component) {
            QVX_LOG_ERROR("", "Labelmap does not reference any datasets!");
            return false;
        }
        references.merge(*component);
    }
    if (references.referencedSeries().size() > 1) {
        QVX_LOG_ERROR("", "Labelmap layers reference multiple series. This is not supported at "
                          "the moment.");
        return false;
    }
    const std::string key = references.referencedSeries().empty()
                                ? std::string()
                                : references.referencedSeries().begin()->first;

    std::optional<Progress::Task> task;
    if (progress)
        task.emplace(progress, int(project.descriptors().size()), "Importing label map...");
    QVX_LOG_TRACE("", "Searching for dataset with SeriesInstanceUID of {}", key);

    for (const auto &descriptor : project.descriptors()) {
        if (task)
            task->incrementStep();
        if (key.empty() || descriptor->imageMetadata().seriesInstanceUID != key)
            continue;
        QVX_LOG_DEBUG("", "Found dataset with matching SeriesInstanceUID, checking if "
                          "SOPInstanceUIDs match as well");
        std::vector<std::string> classUids;
        std::vector<std::string> instanceUids;
        if (project.isRemoteProject()) {
            // The server client cannot list a dataset's instances yet: no UIDs to compare.
            QVX_LOG_ERROR("",
                          "The DICOM instances of dataset {} cannot be requested from the "
                          "server",
                          descriptor->identifier().toStdString());
        } else {
            const std::unique_ptr<SharedImageSet> image = descriptor->loadImage(nullptr);
            if (!image)
                continue;
            if (const auto *info = image->components().get<Dicom::SourceInfoComponent>()) {
                classUids = info->sopClassUids();
                instanceUids = info->sopInstanceUids();
            }
        }
        if (!instanceUids.empty()
            && references.isReferencing(Dicom::SourceInfoComponent(classUids, instanceUids)))
            return descriptor->importPixelwiseLayers(labelMaps, layers, progress);
        QVX_LOG_DEBUG("", "SOPInstanceUIDs didn't match");
    }
    QVX_LOG_INFO("", "Could not find a dataset that is referenced by the layers.");
    return false;
}

}  // namespace Quarvex
