/*
 * Stores a label map read from a file in layer 0 of a dataset, and draws the thumbnails that a
 * local project folder lacks. For the first, the file is loaded, brought to a supported pixel type
 * and checked against the image before the storage is asked for anything; the upload then runs
 * between taking and releasing the dataset's lock, and the dataset's record changes only once it
 * has succeeded. The thumbnail pass lists the PNG files on disk, collects the datasets and filled
 * layers without one, and then loads and draws these one after another. The first reports errors
 * to its caller, while the second carries on past them.
 */
#include "project/ProjectLabelMaps.h"

#include "common/LabelMapUtils.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"
#include "io/ImageLoading.h"
#include "io/LabelMapLoading.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>

#include <fmt/format.h>

#include <set>
#include <vector>

namespace Quarvex {

namespace {

void saveThumbnail(const SharedImageSet &image, int size, const QString &path)
{
    // A failed write is only logged, so one unwritable file does not stop the remaining
    // thumbnails.
    if (IO::writeThumbnail(image, size, path, true) == IO::ThumbnailWrite::Failed)
        QVX_LOG_WARN("", "Could not write the thumbnail {}", path.toStdString());
}

/// Brings the label map's current frame type to unsigned 8 bit; an error text on failure.
Utils::Expected<std::unique_ptr<SharedImageSet>>
normalisePixelType(std::unique_ptr<SharedImageSet> labelMap)
{
    // Unsigned 16 bit is narrowed within the image passed in, the signed types give a new image
    // that takes its place, and other types pass through unchanged.
    const PixelType type = labelMap->get(-1)->descriptor().pixelType;
    if (type == PixelType::UInt16) {
        // Refused like the label-map loader refuses it: clamping would merge labels silently.
        if (auto narrowed = IO::narrowUnsignedLabelMap(*labelMap); !narrowed)
            return Utils::makeUnexpected(std::move(narrowed).error());
    } else if (type == PixelType::Int8 || type == PixelType::Int16) {
        labelMap = Utils::convertSignedLabelMap(*labelMap);
        if (!labelMap)
            return Utils::makeUnexpected(std::string(
                "Label Map Conversion:failed to convert signed label map to unsigned char type"));
    }
    return labelMap;
}

/// Every PNG file below the project's thumbnail folder.
std::set<QString> existingThumbnails(const QString &folder)
{
    std::set<QString> files;
    // The iterator returns paths that begin with this folder text, and they are compared as text
    // with thumbnailPath(), so both must spell the folder alike. A missing folder gives an empty
    // set, and then every thumbnail counts as missing.
    QDirIterator it(folder + "/thumbnails", {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

}  // namespace

Utils::Expected<void, std::string>
ProjectLabelMaps::addLabelMapToProject(Project &project, const SharedImageSet &image,
                                       DataDescriptor *descriptor, const QString &path,
                                       Progress *progress)
{
    DataDescriptor::PixelwiseData *record
        = descriptor->pixelwiseRecords().empty() ? nullptr : descriptor->pixelwise(0);
    if (!record)
        return Utils::makeUnexpected(std::string("Pixelwise layer 0 does not exist."));

    std::unique_ptr<SharedImageSet> loaded
        = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
    if (!loaded || !loaded->get(-1))
        return Utils::makeUnexpected(
            fmt::format("Could not load label map from {}", path.toStdString()));
    loaded->setModality(Data::Modality::Label);
    auto normalised = normalisePixelType(std::move(loaded));
    if (!normalised)
        return Utils::makeUnexpected(std::move(normalised).error());
    // Refers into normalised, which therefore has to live until the upload is over.
    const SharedImageSet &labelMap = **normalised;

    const std::string labelName = labelMap.name();
    const std::string dataName = descriptor->name().toStdString();
    if (Seg::isCompatibleLabelMap(image, labelMap, false) != Seg::Valid)
        return Utils::makeUnexpected(fmt::format(
            "Could not upload label map {} for data {}: label map is incompatible with data.",
            labelName, dataName));

    // The label map goes where the project keeps its layers, under the dataset's edit lock where
    // datasets have one (a server), which is released however the upload ends. Lock, upload and
    // release go out in this order; a server's from a worker, behind the caller's progress.
    const ProjectContext &context = project;
    ProjectStorage &storage = context.storage();
    const std::string token = Utils::randomString(14).toStdString();
    const QString datasetId = descriptor->identifier();
    const QString layerId = record->projectId();
    // The lambda reports through these two flags, which tell a refused lock from a refused upload.
    // They are read right after runRequests, so that call must not return before the lambda has
    // ended.
    bool locked = false;
    bool saved = false;
    storage.runRequests(progress, [&](Progress *requestProgress) {
        locked = storage.locks().lockDataset(context, datasetId, token).has_value();
        // Leaves before the guard exists, so a lock that this call did not get is not released.
        if (!locked)
            return;
        const auto release = qScopeGuard([&] {
            if (!storage.locks().releaseDatasetLock(context, datasetId, token))
                QVX_LOG_DEBUG("", "Dataset could not be unlocked");
        });
        saved
            = storage
                  .saveLabelMap(context, layerId, datasetId, labelMap, true, token, requestProgress)
                  .has_value();
    });
    if (!locked)
        return Utils::makeUnexpected(
            fmt::format("Could not upload label map {} for data {}: could not acquire lock, data "
                        "might be in use.",
                        labelName, dataName));
    if (!saved) {
        // A record without a file path has nothing to name in the message, so the text speaks of
        // the server instead.
        const QString dataPath = record->dataPath();
        if (dataPath.isEmpty())
            return Utils::makeUnexpected(fmt::format(
                "Could not upload label map {} for data {}: Server did not accept label map.",
                labelName, dataName));
        return Utils::makeUnexpected(fmt::format("Label map {} could not be saved to {}", labelName,
                                                 dataPath.toStdString()));
    }
    // Reached only after a successful save; the earlier returns leave the record as it was.
    record->takeSavedLabelMap(true);
    record->fileTimestamp() = 1;
    return {};
}

void ProjectLabelMaps::generateMissingThumbnails(const Project &project, Progress *progress)
{
    if (project.type() != Project::Type::Local)
        return;
    // One walk over the folder replaces a file check for each dataset and layer.
    const std::set<QString> existing = existingThumbnails(project.settings().path);

    std::vector<const DataDescriptor *> datasets;
    std::vector<const DataDescriptor::PixelwiseData *> layers;
    for (const auto &descriptor : project.descriptors()) {
        if (existing.count(descriptor->thumbnailPath()) == 0)
            datasets.push_back(descriptor.get());
        const auto &records = descriptor->pixelwiseRecords();
        // Stops at the shorter of the two lists, so that records[i] exists and belongs to a layer
        // of the project.
        for (std::size_t i = 0; i < project.pixelwiseLayers().size() && i < records.size(); ++i) {
            const DataDescriptor::PixelwiseData *record = records[i].get();
            if (record->hasData() && existing.count(record->thumbnailPath()) == 0)
                layers.push_back(record);
        }
    }

    // Both lists are collected first so that the number of steps is known: 3 datasets and 5 layers
    // make 8.
    Progress::Task task(progress, int(datasets.size() + layers.size()), "Generating thumbnails...");
    for (const DataDescriptor *descriptor : datasets) {
        if (const std::unique_ptr<SharedImageSet> image = descriptor->loadImage(nullptr)) {
            const ViewerMetadata &viewer = descriptor->viewerMetadata();
            // The stored window and level are used only when both exceed 0.001; otherwise the
            // image is drawn with the display options it already has.
            if (viewer.window2d > 0.001 && viewer.level2d > 0.001) {
                auto *options = image->components().getOrCreate<DisplayOptions2d>();
                options->setWindow(viewer.window2d);
                options->setLevel(viewer.level2d);
            }
            saveThumbnail(*image, IO::kDatasetThumbnailSize, descriptor->thumbnailPath());
        }
        // Also counted when the image could not be loaded, so that the progress still reaches its
        // total.
        task.incrementStep();
    }
    for (const DataDescriptor::PixelwiseData *record : layers) {
        auto labelMap = record->loadLabelMap(nullptr);
        if (labelMap && *labelMap) {
            (*labelMap)->setModality(Data::Modality::Label);
            saveThumbnail(**labelMap, IO::kLabelThumbnailSize, record->thumbnailPath());
        }
        task.incrementStep();
    }
}

}  // namespace Quarvex
