/*
 * Turns one dataset into the image and label items to be exported. It loads the image, obtains the
 * labels, applies the region, transformation and resampling options, filters the frames, mirrors
 * the rows, runs the script and finally splits the frames if asked. The order matters: stored
 * label maps are fitted to the image before both are cropped, whereas annotations are turned into
 * labels after the image has its final grid. Image and label are changed in place and moved into
 * the items at the end. Progress is reported between the stages, and a refusal there ends the
 * preparation with the Stop outcome.
 */
#include "dataset/DataDescriptor.h"
#include "dataset/LabelMapHelpers.h"
#include "export/ExportRunState.h"
#include "export/ImageOperations.h"
#include "export/LabelGeneration.h"
#include "io/ImageFormats.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QString>

#include <algorithm>

namespace Quarvex::Export::detail {

namespace {

using Mode = ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::Mode;

// Compares raw bytes, so it needs no knowledge of the pixel type. A floating-point -0.0 has its
// sign bit set and therefore counts as content.
bool isZero(const SharedImage &frame)
{
    const MemImage &mem = *frame.mem();
    const auto *bytes = static_cast<const unsigned char *>(mem.rawPointer());
    return std::all_of(bytes, bytes + mem.byteSize(), [](unsigned char b) { return b == 0; });
}

void loadLabelMapLayer(const RunState &run, const DataDescriptor &descriptor, bool annotated,
                       const SharedImageSet &image, Label &label)
{
    const auto *layer = run.project.pixelwise(size_t(run.layerIndex));
    const auto *record = descriptor.pixelwise(size_t(run.layerIndex));
    if (record && record->hasData()) {
        // A label map that cannot be read exports the dataset as if it had none.
        if (auto loaded = record->loadLabelMap(run.progress); loaded && *loaded)
            label.labelMap = std::move(*loaded);
    }
    // A dataset marked as annotated gets a map even when none is stored or readable; an unmarked
    // one stays without.
    if (!label.labelMap && annotated)
        label.labelMap = Seg::createCompatibleLabelMap(image);
    if (label.labelMap) {
        // Fits the map to the image while that is still uncropped, so that the caller can cut both
        // with the same region bounds.
        Seg::ensureCompatibleLabelMap(image, *label.labelMap);
        Utils::setLabelDataComponent(*label.labelMap, layer->types(), true, true, {});
    }
}

/// Labels of an annotation layer, made on the (already transformed) image.
void annotationLabels(const RunState &run, const DataDescriptor &descriptor, bool annotated,
                      const SharedImageSet &image, Label &label)
{
    const auto *record = descriptor.geometricAnnotations(size_t(run.layerIndex));
    std::optional<AnnotationFrames> loaded
        = record ? record->loadAnnotations(run.progress) : std::nullopt;
    // Nothing loaded and no annotated mark means no label at all. With the mark, the code goes on
    // with empty frames, so the dataset still gets a label, just one without annotations.
    if (!loaded && !annotated)
        return;
    AnnotationFrames frames = loaded ? std::move(*loaded) : AnnotationFrames();
    // Gives one entry per image frame: missing ones become empty and surplus ones are dropped.
    frames.resize(size_t(image.size()));
    const auto &encoding = run.options.labelEncoding.geometricAnnotations[size_t(run.layerIndex)];
    if (run.remapNeeded && encoding.mode == Mode::LandmarksAsMultiChannelBlobs) {
        // The blob channel follows the encoded value; value 0 drops the annotation.
        for (auto &frame : frames) {
            std::vector<GeometricAnnotation> kept;
            for (GeometricAnnotation annotation : frame) {
                // Annotation types count from 0 and the values in the remap lists from 1. With
                // source values 1, 2 and target values 5, 0, type 0 is looked up as 1, maps to 5
                // and becomes type 4, while type 1 maps to 0 and is dropped.
                const auto found = std::find(run.sourceValues.begin(), run.sourceValues.end(),
                                             uint16_t(annotation.type + 1));
                const size_t at = size_t(found - run.sourceValues.begin());
                // A value that is not listed, or that has no target at its position, drops the
                // annotation as well.
                if (found == run.sourceValues.end() || at >= run.targetValues.size())
                    continue;
                // Has to come before the subtraction below, which would wrap around for 0.
                if (run.targetValues[at] == 0)
                    continue;
                annotation.type = run.targetValues[at] - 1u;
                kept.push_back(annotation);
            }
            frame = std::move(kept);
        }
    }
    LandmarkExportOptions landmarks{false, encoding.radius, encoding.sharp};
    switch (encoding.mode) {
    case Mode::LandmarksAsLabelMap:
        label.labelMap = generateLabelsFromAnnotations(
            image, frames, GeometricAnnotationKind::Landmark, landmarks);
        break;
    case Mode::LandmarksAsMultiChannelBlobs:
        landmarks.multiChannelBlobs = true;
        label.labelMap = generateLabelsFromAnnotations(
            image, frames, GeometricAnnotationKind::Landmark, landmarks);
        break;
    case Mode::BoundingBoxesAsLabelMap:
        landmarks.multiChannelBlobs = true;
        label.labelMap = generateLabelsFromAnnotations(
            image, frames, GeometricAnnotationKind::BoundingBox, landmarks);
        break;
    case Mode::LandmarksAsCoordinates:
    case Mode::BoundingBoxesAsCornerCoordinates:
    case Mode::LineMeasurementAsCornerCoordinates:
        // The coordinate modes draw nothing: the frames themselves become the label, with their
        // types as loaded, since the remapping above applies to the blob mode.
        label.annotations = std::move(frames);
        break;
    }
}

/// Keeps the frames that hold labels or are marked annotated; 1-based numbers of the kept ones.
std::vector<int32_t> keepLabelledFrames(const DataDescriptor &descriptor, SharedImageSet &image,
                                        Label &label)
{
    std::vector<int32_t> kept;
    // Runs from the last frame to the first, so removing frame k leaves the indices still to visit
    // unchanged, in the image, the label and the descriptor's marks alike. With frames 2 and 4 of
    // 4 labelled, the numbers are collected as 4, 2 and reversed at the end.
    for (int k = image.size() - 1; k >= 0; --k) {
        bool keep = descriptor.isConsideredAnnotated(size_t(k));
        // The frame's own annotated mark comes first and keeps it even with an empty label.
        // Otherwise the label decides, and a frame beyond the label's end counts as unlabelled.
        if (!keep && label.labelMap)
            keep = k < label.labelMap->size() && !isZero(*label.labelMap->get(k));
        else if (!keep && label.annotations)
            keep
                = size_t(k) < label.annotations->size() && !(*label.annotations)[size_t(k)].empty();
        if (keep) {
            kept.push_back(k + 1);
            continue;
        }
        image.remove(k);
        if (label.labelMap && k < label.labelMap->size())
            label.labelMap->remove(k);
        if (label.annotations && size_t(k) < label.annotations->size())
            label.annotations->erase(label.annotations->begin() + k);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<Item> splitItems(std::unique_ptr<SharedImageSet> image, Label label)
{
    std::vector<Item> items;
    // A single frame is passed on as it is, with its complete label.
    if (image->size() == 1) {
        items.push_back({std::move(image), std::move(label)});
        return items;
    }
    auto images = ImageOperations::splitFrames(*image);
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    if (label.labelMap)
        labelMaps = ImageOperations::splitFrames(*label.labelMap);
    for (size_t j = 0; j < images.size(); ++j) {
        Item item{std::move(images[j]), {}};
        item.label.fromTags = label.fromTags;
        // The label map may have fewer frames than the image; the items past its end get no map.
        if (j < labelMaps.size())
            item.label.labelMap = std::move(labelMaps[j]);
        // Each item holds exactly one annotation frame, an empty one if the list is too short, so
        // a label with no annotations in it stays distinct from no annotation label.
        if (label.annotations)
            item.label.annotations = AnnotationFrames{j < label.annotations->size()
                                                          ? (*label.annotations)[j]
                                                          : std::vector<GeometricAnnotation>()};
        items.push_back(std::move(item));
    }
    return items;
}

/// Mirrors the annotations of each frame as flipY mirrors the frame's rows, so that they keep
/// lying on what they mark in the written image; a box keeps its lower corner lower.
void flipAnnotationsY(const SharedImageSet &image, AnnotationFrames &frames)
{
    for (size_t f = 0; f < frames.size() && int(f) < image.size(); ++f) {
        const SharedImage &frame = *image.get(int(f));
        // Row 0 and the last row change places: with a height of 100, row 10 becomes 89.
        const double last = frame.descriptor().height - 1;
        // Mirrors in pixel coordinates, because the rows need not run along a world axis. The new
        // row comes from `pixelY`, separately from the point, which lets a box corner take the row
        // of the opposite corner.
        const auto mirrored = [&frame, last](const Eigen::Vector3d &world, double pixelY) {
            Eigen::Vector3d pixel = frame.worldToPixel(world);
            pixel.y() = last - pixelY;
            return frame.pixelToWorld(pixel);
        };
        const auto flipped = [&](const Eigen::Vector3d &world) {
            return mirrored(world, frame.worldToPixel(world).y());
        };
        for (GeometricAnnotation &annotation : frames[f]) {
            if (auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry)) {
                *point = flipped(*point);
            } else if (auto *box = std::get_if<Geometry::AlignedBox>(&annotation.geometry)) {
                // Both rows are read before either corner is overwritten. For a height of 100 and
                // a box over rows 10 to 30, the lower corner moves to 99 - 30 = 69 and the upper
                // one to 99 - 10 = 89; mirroring each corner by its own row would swap their
                // order.
                const double lowY = frame.worldToPixel(box->min).y();
                const double highY = frame.worldToPixel(box->max).y();
                box->min = mirrored(box->min, highY);
                box->max = mirrored(box->max, lowY);
            } else if (auto *line = std::get_if<Geometry::LineSegment>(&annotation.geometry)) {
                *line = Geometry::LineSegment(flipped(line->start()), flipped(line->end()));
            }
        }
    }
}

bool isTwoDimensional(const SharedImageSet &image)
{
    const SharedImage *frame = image.get();
    // A missing frame counts as not two-dimensional, and an image of a single row has nothing to
    // mirror.
    return frame && frame->descriptor().slices <= 1 && frame->descriptor().height > 1;
}

}  // namespace

Prepared prepareDataset(RunState &run, const DataDescriptor &descriptor, int position)
{
    const ExportOptions &options = run.options;
    Prepared prepared;
    QVX_LOG_INFO("", "Exporting dataset {} (ID: {})", descriptor.originalDataPath().toStdString(),
                 descriptor.identifier().toStdString());
    const bool annotated = descriptor.isConsideredAnnotated();
    std::unique_ptr<SharedImageSet> image = loadImageData(descriptor, run.progress);
    if (!image || image->empty()) {
        QVX_LOG_ERROR("", "Unable to load  {}", descriptor.name().toStdString());
        return prepared;
    }
    Label label;
    // Annotation layers are left out here: their labels are drawn on the image further down, once
    // cropping, baking and resampling have settled its grid.
    if (run.type == LabelMapLayer) {
        loadLabelMapLayer(run, descriptor, annotated, *image, label);
    } else if (run.type == TagsEncoding) {
        const auto &tags = options.labelEncoding.tags;
        // A layer index without tag encoding options yields no map, but the label is still flagged
        // as coming from tags, which exempts it from the cropping below.
        if (size_t(run.layerIndex) < tags.size())
            label.labelMap = generateLabelsFromTags(descriptor, run.project.tagSystem().tagTypes(),
                                                    tags[size_t(run.layerIndex)]);
        label.fromTags = true;
    }

    if (options.exportOnlyROI) {
        // The region is given in the voxels of the stored image, so it is cut out before the
        // image is baked or resampled onto another grid. Labels-only exports crop the image too:
        // it is the grid the label map is fitted to.
        ImageOperations::crop(*image, descriptor.roiLower(), descriptor.roiUpper());
        if (label.labelMap && !label.fromTags)
            ImageOperations::crop(*label.labelMap, descriptor.roiLower(), descriptor.roiUpper());
    }
    // Baking concerns volumes whose image is exported; single-slice images and labels-only exports
    // skip it. It precedes the resampling, which thus works on the baked image.
    if (options.applyTransformation && !options.exportLabelmapOnly
        && image->get()->descriptor().slices > 1)
        ImageOperations::bakeTransformation(*image, options.resamplingImagePaddingMode);
    if (options.resampling)
        ImageOperations::resample(*image, options.resamplingTarget == ExportOptions::TargetSize,
                                  options.resamplingResolution, options.resamplingSize);
    if (!options.preservePatientInformation) {
        // A format whose name starts with the DICOM algorithm's, in any letter case, gets a
        // warning; the information is removed regardless.
        if (options.imageFormat
            && QString::fromStdString(options.imageFormat->algoName)
                   .startsWith(QLatin1String("DICOM.DicomIoAlgorithm"), Qt::CaseInsensitive))
            QVX_LOG_WARN("", "Removing patient information when exporting to DICOM. This might "
                             "lead to invalid DICOM files.");
        // Overwrites the contents with those of a default component instead of removing the
        // component from the image.
        if (auto *info = image->components().get<ImageInfoDataComponent>())
            info->assign(ImageInfoDataComponent());
    }
    if (!run.reportProgress(position, 1)) {
        prepared.outcome = Prepared::Outcome::Stop;
        return prepared;
    }

    if (run.type == AnnotationLayer)
        annotationLabels(run, descriptor, annotated, *image, label);
    if (!run.reportProgress(position, 2)) {
        prepared.outcome = Prepared::Outcome::Stop;
        return prepared;
    }

    // Remembered from before the filtering, which shrinks the image; the count of unlabelled
    // frames below needs the original number.
    const int frames = image->size();
    if (options.filtering.exportOnlyLabeledFrames && frames > 1) {
        // Multi-frame images record the 1-based numbers their frames had originally, so a kept
        // fourth frame stays 4 whatever was removed before it. Single-frame images leave the list
        // empty.
        prepared.frameNumbers = keepLabelledFrames(descriptor, *image, label);
    } else if (frames > 1) {
        for (int f = 1; f <= frames; ++f)
            prepared.frameNumbers.push_back(f);
    }
    // No frame survived the filter, so there is no item to build, and the steps below can rely on
    // at least one frame.
    if (image->empty())
        return prepared;
    run.result.unlabelledImageCount += frames - image->size();

    // Follows the filtering, so that the annotations of frame f are mirrored with the geometry of
    // that same frame. Labels are mirrored even in a labels-only export, where the image itself
    // stays as it is.
    if (isTwoDimensional(*image) && !options.keepOrientationY) {
        if (!options.exportLabelmapOnly)
            ImageOperations::flipY(*image);
        if (label.labelMap)
            ImageOperations::flipY(*label.labelMap);
        if (label.annotations)
            flipAnnotationsY(*image, *label.annotations);
    }
    // The script comes after filtering and mirroring but before the split, so it is given all
    // remaining frames at once.
    if (options.runScript) {
        Progress::Task *task = run.task.get();
        // A run without a task can never count as cancelled, so each script error is then reported
        // as such.
        const auto canceled = [task] { return task && task->wasCanceled(); };
        const QString error = runPreProcessingScript(options, image, label, canceled);
        if (!error.isEmpty() && canceled()) {
            // Interrupted by Cancel: the run ends as cancelled, not as a script failure.
            run.result.canceled = true;
            prepared.outcome = Prepared::Outcome::Stop;
            return prepared;
        }
        // The text is handed to the run's result, and Stop ends the preparation without items.
        if (!error.isEmpty()) {
            run.result.scriptError = error;
            prepared.outcome = Prepared::Outcome::Stop;
            return prepared;
        }
    }
    if (!run.reportProgress(position, 3)) {
        prepared.outcome = Prepared::Outcome::Stop;
        return prepared;
    }
    // Image and label are moved in either branch and must not be used afterwards.
    if (options.splitMultiImages) {
        prepared.items = splitItems(std::move(image), std::move(label));
    } else {
        prepared.items.push_back({std::move(image), std::move(label)});
    }
    // Set only here, so each earlier return leaves an outcome other than this assignment's to the
    // caller or the default one.
    prepared.outcome = Prepared::Outcome::Items;
    return prepared;
}

}  // namespace Quarvex::Export::detail
