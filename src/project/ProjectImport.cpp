#include "project/ProjectImport.h"

#include "common/QFormat.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/ProjectStorage.h"
#include "io/AtomicWrite.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"
#include "project/ProjectParts.h"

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
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <optional>
#include <thread>

namespace Quarvex {

namespace {

constexpr int kThumbnailSize = 400;

void applyWindow2d(SharedImageSet &image, const std::optional<std::pair<double, double>> &window)
{
    if (!window)
        return;
    applyWindow(*window, *image.components().getOrCreate<DisplayOptions2d>());
}

void autoWindow(SharedImageSet &image)
{
    applyWindow2d(image, automaticWindow(image));
}

/// Tells the user of slices the loader made up over gaps in a series: labels painted on them
/// would lie on blended, not acquired, image data. Empty for a series read as it is.
std::optional<std::string> interpolationNote(const SharedImageSet &image)
{
    int slices = 0;
    if (!image.properties().param("interpolatedSlices", slices) || slices <= 0)
        return std::nullopt;
    std::string series = "\"" + image.name() + "\"";
    if (const auto *info = image.components().get<ImageInfoDataComponent>())
        if (!info->seriesInstanceUid.value().empty())
            series += " (" + info->seriesInstanceUid.value() + ")";
    return slices == 1 ? fmt::format("Series {}: 1 missing slice was interpolated from its "
                                     "neighbours.",
                                     series)
                       : fmt::format("Series {}: {} missing slices were interpolated from their "
                                     "neighbours.",
                                     series, slices);
}

/// Where a prepared image was already written under an identifier chosen ahead.
struct AheadFiles
{
    QString identifier;  ///< empty: nothing was written ahead
    bool thumbnailWritten = false;
    std::optional<bool> imageSaved;  ///< set when the image was to be stored in the project
};

/// An entry's images with the work that does not touch the project's records done ahead: the
/// automatic window, the thumbnail rendered with it and, for copies, the image written into the
/// project folder under an identifier chosen ahead (the record is made later, in order; files of
/// images that end up not imported are removed again).
struct PreparedEntry
{
    Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> images
        = std::vector<std::unique_ptr<SharedImageSet>>();
    std::vector<std::optional<std::pair<double, double>>> windows;
    std::vector<std::unique_ptr<QImage>> thumbnails;
    std::vector<AheadFiles> ahead;
};

constexpr int kThumbnailSizeForPreparation = 400;

bool writeThumbnail(const QImage &thumbnail, const QString &path);

/// What a worker may write for an entry of a local project: the project folder, whether images
/// are copied, and identifiers for the first images (drawn on the caller's thread).
struct WriteAhead
{
    QString folder;
    bool copy = false;
    std::vector<QString> identifiers;
};

/// Loads the entry and prepares its images. Safe on any thread when `progress` is null; the
/// images' own display options are left as the loader made them.
PreparedEntry prepareEntry(const Import::Entry &entry, std::shared_ptr<Dicom::DatasetCache> cache,
                           Progress *progress, bool render, const WriteAhead &write = {})
{
    PreparedEntry prepared;
    prepared.images = Import::loadEntryAsImage(entry, std::move(cache), progress);
    if (!prepared.images || !render)
        return prepared;
    std::size_t nextIdentifier = 0;
    for (const auto &image : *prepared.images) {
        std::optional<std::pair<double, double>> window;
        std::unique_ptr<QImage> thumbnail;
        AheadFiles ahead;
        if (image->modality() != Data::Modality::Label) {
            window = automaticWindow(*image);
            // Rendered (and stored) with the automatic window, which the image only gets once
            // the dataset record has taken the loader's own values.
            auto *options = image->components().get<DisplayOptions2d>();
            const std::optional<std::pair<double, double>> original
                = options ? std::optional(std::pair{options->window(), options->level()})
                          : std::nullopt;
            applyWindow2d(*image, window);
            thumbnail = IO::generateThumbnail(*image, kThumbnailSizeForPreparation);
            if (nextIdentifier < write.identifiers.size()) {
                ahead.identifier = write.identifiers[nextIdentifier++];
                if (thumbnail)
                    ahead.thumbnailWritten = writeThumbnail(
                        *thumbnail, write.folder + "/thumbnails/data/" + ahead.identifier + ".png");
                if (write.copy)
                    ahead.imageSaved = IO::saveSharedImageSetToQvf(
                        *image, write.folder + "/data/" + ahead.identifier + ".qvf", true, nullptr);
            }
            if (original)
                applyWindow2d(*image, original);
            else
                image->components().remove(image->components().get<DisplayOptions2d>());
        }
        prepared.windows.push_back(window);
        prepared.thumbnails.push_back(std::move(thumbnail));
        prepared.ahead.push_back(std::move(ahead));
    }
    return prepared;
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
/// series instance UID when there is no patient name. The patient is named as the DICOM import
/// list shows it ("Doe, Jane" for "Doe^Jane").
QString nameFromImageInfo(const ImageInfoDataComponent &info)
{
    const std::string &raw = info.patientName.value();
    const std::string shown = Dicom::Utils::displayPersonName(raw);
    const QString patient = QString::fromStdString(shown.empty() ? raw : shown);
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
    const QDir projectFolder(project.settings().path);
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

bool writeThumbnail(const QImage &thumbnail, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return IO::atomicWritePng(path, thumbnail);
}

/// Removes what was written for a dataset that is dropped from the import: its owned image
/// file and its thumbnail, only inside the project folder.
void removeWrittenFiles(const Project &project, const DataDescriptor &descriptor)
{
    const QString folder = project.settings().path;
    if (folder.isEmpty())
        return;
    if (descriptor.dataSource().isOwnedByProject(false))
        ProjectFolder::removeFileInside(
            folder, QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()));
    ProjectFolder::removeFileInside(folder, descriptor.thumbnailPath());
}

void removeAheadFiles(const Project &project, const AheadFiles &files)
{
    if (files.identifier.isEmpty() || project.settings().path.isEmpty())
        return;
    const QString folder = project.settings().path;
    ProjectFolder::removeFileInside(folder,
                                    folder + "/thumbnails/data/" + files.identifier + ".png");
    ProjectFolder::removeFileInside(folder, folder + "/data/" + files.identifier + ".qvf");
}

void append(ProjectImportResult &into, ProjectImportResult &&from)
{
    into.importedDatasets += from.importedDatasets;
    into.skippedDatasets += from.skippedDatasets;
    into.duplicateDatasets += from.duplicateDatasets;
    into.failedLabelMaps += from.failedLabelMaps;
    into.importedLabelMaps += from.importedLabelMaps;
    into.failedDatasets += from.failedDatasets;
    into.interrupted = into.interrupted || from.interrupted;
    for (auto &error : from.errors)
        into.errors.push_back(std::move(error));
    for (auto &id : from.newIds)
        into.newIds.push_back(std::move(id));
    for (auto &entry : from.labelMapEntries)
        into.labelMapEntries.push_back(std::move(entry));
}

}  // namespace

namespace {

/// Sends a new dataset to the project's server: the image as a native file (`copy`) or the
/// original file as it was imported. The identifier the server gave it, or the error line.
Utils::Expected<QString, std::string> uploadToServer(Project &project, const Import::Entry &entry,
                                                     const DataDescriptor &descriptor,
                                                     const SharedImageSet &image, bool copy,
                                                     Progress *progress)
{
    ProjectStorage::DatasetFile file;
    if (copy) {
        const std::unique_ptr<ByteBuffer> buffer = IO::sharedImageSetToBuffer(image, nullptr);
        if (!buffer)
            return Utils::makeUnexpected(
                fmt::format("Could not convert to an QuarvexFile: {}.", image.name()));
        file.bytes = QByteArray(reinterpret_cast<const char *>(buffer->data()),
                                static_cast<int>(buffer->size()));
        file.name = "file.qvf";
    } else {
        const Filesystem::Url url(entry.path.toStdString());
        const QString path
            = url.isLocalFile() ? QString::fromStdString(url.toLocalFile()) : entry.path;
        QFile original(path);
        if (QFileInfo(original).isFile() && original.open(QIODevice::ReadOnly))
            file.bytes = original.readAll();
        if (file.bytes.isEmpty())
            return Utils::makeUnexpected(
                fmt::format("Could not load original file: {}.", entry.path.toStdString()));
        file.name = "file." + QFileInfo(path).completeSuffix().toStdString();
    }
    // The dataset is built here from the project and the record; a server's upload goes from a
    // worker while the caller's progress window draws.
    const ProjectContext &context = project;
    ProjectStorage &storage = context.storage();
    const ProjectStorage::DatasetUpload upload
        = storage.prepareDatasetUpload(context, descriptor, image, file);
    std::optional<Utils::Expected<QString, Error>> uploaded;
    storage.runRequests(progress,
                        [&](Progress *requestProgress) { uploaded = upload(requestProgress); });
    if (!*uploaded)
        return Utils::makeUnexpected(fmt::format("Could not upload dataset {} to server: {}.",
                                                 descriptor.name().toStdString(),
                                                 uploaded->error().message));
    return **uploaded;
}

/// The records made from one entry's images, to be appended to the project in this order.
using NewRecords = std::vector<std::unique_ptr<DataDescriptor>>;

/// Imports the images of one entry: a given image (`givenImage` with `copy`) or the prepared
/// ones. Records are not appended to the project here.
ProjectImportResult importImages(Project &project, const Import::Entry &entry, bool copy,
                                 SharedImageSet *givenImage, PreparedEntry *prepared,
                                 Progress *progress, NewRecords &added)
{
    ProjectImportResult result;
    const std::string path = entry.path.toStdString();
    QVX_LOG_DEBUG("", "Trying to import {}", path);

    std::vector<SharedImageSet *> images;
    const bool useGiven = givenImage && copy;
    if (useGiven) {
        images.push_back(givenImage);
        prepared = nullptr;
    } else {
        if (!prepared->images) {
            result.errors.push_back(
                fmt::format("Cannot add data to project: Failed to load dataset from {}: ", path)
                + prepared->images.error());
            ++result.failedDatasets;
            return result;
        }
        for (const auto &set : *prepared->images)
            images.push_back(set.get());
        if (prepared->thumbnails.size() != images.size())
            prepared = nullptr;  // nothing rendered ahead
    }
    // Files written ahead for an image that ends up not imported are removed again.
    const auto dropAhead = [&](std::size_t i) {
        if (prepared)
            removeAheadFiles(project, prepared->ahead[i]);
    };

    const bool remote = project.type() == Project::Type::Remote;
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
                ++result.failedDatasets;
                dropAhead(i);
                continue;
            }
            const DataSourceComponent::DataSourceInfo &info = component->sources().front();
            if (isDuplicate(project, entry, uint64_t(std::max(0, info.imageIndex)))) {
                ++result.duplicateDatasets;
                dropAhead(i);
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
        DataDescriptorIntake::setOriginalDataPath(*descriptor, entry.path);
        const AheadFiles *ahead
            = prepared && !prepared->ahead[i].identifier.isEmpty() ? &prepared->ahead[i] : nullptr;
        if (ahead)
            DataDescriptorIntake::setIdentifier(*descriptor, ahead->identifier);
        if (!project.isDatasetCompatible(descriptor->imageMetadata())) {
            ++result.skippedDatasets;
            dropAhead(i);
            continue;
        }

        if (remote) {
            // The server keeps the dataset from here on; its event brings the record into the
            // project, so the record made here is only what the upload is built from.
            auto uploaded = uploadToServer(project, entry, *descriptor, image, copy, progress);
            if (!uploaded) {
                result.errors.push_back(uploaded.error());
                ++result.failedDatasets;
                continue;
            }
            DataDescriptorIntake::setIdentifier(*descriptor, *uploaded);
            // A label map that fails leaves the uploaded dataset where it is: it counts as
            // imported, the label map as failed.
            if (!entry.labelMapPath.isEmpty()
                && project.settings().projectType.testFlag(ProjectType::PixelwiseSegmentation)) {
                auto added = project.addLabelMapToProject(image, descriptor.get(),
                                                          entry.labelMapPath, progress);
                if (added) {
                    ++result.importedLabelMaps;
                } else {
                    ++result.failedLabelMaps;
                    result.errors.push_back(added.error());
                }
            }
            ++result.importedDatasets;
            result.newIds.push_back(uploaded->toStdString());
            if (auto note = interpolationNote(image))
                result.errors.push_back(std::move(*note));
            continue;
        }

        // An in-memory project has no folder: nothing is written for it, and it cannot keep a
        // copy of its own.
        const bool hasFolder = !project.settings().path.isEmpty();
        if (prepared) {
            applyWindow2d(image, prepared->windows[i]);
            const auto &thumbnail = prepared->thumbnails[i];
            if (hasFolder && thumbnail && !(ahead && ahead->thumbnailWritten))
                writeThumbnail(*thumbnail, descriptor->thumbnailPath());
        } else {
            autoWindow(image);
            if (hasFolder)
                if (const auto thumbnail = IO::generateThumbnail(image, kThumbnailSize))
                    writeThumbnail(*thumbnail, descriptor->thumbnailPath());
        }
        const bool owned = descriptor->dataSource().isOwnedByProject(false);
        const bool savedAhead = ahead && ahead->imageSaved.has_value();
        if (owned
            && !(hasFolder
                 && (savedAhead ? *ahead->imageSaved : descriptor->saveImage(image, progress)))) {
            result.errors.push_back(fmt::format("Cannot add data to project: Failed to save from "
                                                "{} to QuarvexFile in project directory",
                                                path));
            ++result.failedDatasets;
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
                    ProjectFolder::removeFileInside(project.settings().path, record->dataPath());
                continue;
            }
        }

        ++result.importedDatasets;
        result.newIds.push_back(descriptor->identifier().toStdString());
        added.push_back(std::move(descriptor));
        if (auto note = interpolationNote(image))
            result.errors.push_back(std::move(*note));
    }
    return result;
}

}  // namespace

ProjectImportResult ProjectImport::importEntry(Project &project, const ProjectParts &parts,
                                               const Import::Entry &entry, bool copy,
                                               SharedImageSet *givenImage,
                                               std::shared_ptr<Dicom::DatasetCache> cache,
                                               Progress *progress)
{
    PreparedEntry prepared;
    if (!(givenImage && copy))
        prepared = prepareEntry(entry, std::move(cache), progress,
                                project.type() != Project::Type::Remote);
    NewRecords added;
    ProjectImportResult result
        = importImages(project, entry, copy, givenImage, &prepared, progress, added);
    for (auto &record : added)
        parts.descriptors.push_back(std::move(record));
    return result;
}

ProjectImportResult ProjectImport::importEntries(Project &project, const ProjectParts &parts,
                                                 const std::vector<Import::Entry> &entries,
                                                 bool copy, LayersToModify layers,
                                                 Progress *progress)
{
    ProjectImportResult result;
    if (project.isReadOnly()) {
        result.errors.emplace_back("Project is readonly.");
        return result;
    }
    const std::unique_ptr<SignalBlocker> blocker = parts.announce.holdDescriptorModified();
    Progress::Task task(progress, int(entries.size()), "Importing data...");

    auto cache = std::make_shared<Dicom::DatasetCache>(VindraSettings().dicomCacheSize.value());
    cache->setAuthorizationProvider(project.authProviderShared());

    // Entries are loaded and their thumbnails rendered a few ahead on worker threads, while
    // this thread records them in order. Workers report no progress (the progress belongs to
    // this thread); a cancel stops before the next entry and waits for the loads in flight.
    const bool render = project.type() != Project::Type::Remote;
    const std::size_t ahead = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::deque<std::future<PreparedEntry>> pending;
    std::size_t next = 0;
    const auto fill = [&] {
        while (next < entries.size() && pending.size() < ahead) {
            const Import::Entry &entry = entries[next++];
            // Identifiers are drawn here: the generator belongs to this thread.
            WriteAhead write;
            if (render && !project.settings().path.isEmpty()) {
                write.folder = project.settings().path;
                write.copy = copy;
                for (int i = 0; i < 4; ++i)
                    write.identifiers.push_back(Utils::generateUniqueID());
            }
            pending.push_back(
                std::async(std::launch::async, [&entry, cache, render, write = std::move(write)] {
                    return prepareEntry(entry, cache, nullptr, render, write);
                }));
        }
    };
    for (const Import::Entry &entry : entries) {
        if (task.wasCanceled()) {
            task.incrementStep();
            break;
        }
        fill();
        PreparedEntry prepared = pending.front().get();
        pending.pop_front();
        NewRecords added;
        append(result, importImages(project, entry, copy, nullptr, &prepared, progress, added));
        for (auto &record : added)
            parts.descriptors.push_back(std::move(record));
        task.incrementStep();
    }
    // Entries prepared ahead of a cancel are not imported: their files go again.
    for (auto &future : pending) {
        const PreparedEntry prepared = future.get();
        for (const AheadFiles &files : prepared.ahead)
            removeAheadFiles(project, files);
    }
    pending.clear();

    if (project.type() != Project::Type::Remote && !result.newIds.empty())
        parts.announce.descriptorsAdded();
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
        if (project.type() == Project::Type::Remote) {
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
