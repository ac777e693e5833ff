/*
 * Writes image sets and label maps to a file through a writer looked up by the output format. The
 * public export functions turn their input into a data list and meet in exportDataList(), which
 * creates and configures the writer and lets computeWriter() run it and log a failure. For a whole
 * dataset, loadLabelMapLayers() first gathers the image and the label maps into a LabelMapLayers
 * that owns them, while the lists handed to the writer hold plain pointers into it.
 */
#include "io/ExportWriters.h"

#include "dataset/DataDescriptor.h"
#include "dataset/LabelMapHelpers.h"
#include "io/ImageFormats.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>

#include <memory>

namespace Quarvex::IO {

namespace {

/// The common writing step: the row's writer on the data list, configured, run.
bool exportDataList(const DataList &data, const SharedImageSet *reference,
                    const OutputFormat &format, const QString &path, Progress *progress)
{
    // Chosen by the format's algorithm name together with the data; without a match the export
    // fails before anything is run.
    std::unique_ptr<IoAlgorithm> writer
        = FactoryRegistry::get().instantiateIoAlgorithm(format.algoName, data);
    if (!writer)
        return false;
    // Options that only one kind of writer has are set here by its actual type; other writers keep
    // their defaults.
    if (auto *dicom = dynamic_cast<DicomIoAlgorithm *>(writer.get())) {
        // A segmentation refers to the image it annotates; writers only read it.
        dicom->setAutoCropSegmentations(false);
        if (reference)
            dicom->setReferencedImages({const_cast<SharedImageSet *>(reference)});
    } else if (dynamic_cast<QuarvexFileIoAlgorithm *>(writer.get())) {
        Properties options;
        options.setParam("compressionMode", 65);
        writer->configure(&options);
    }
    // Location and progress must be set before computeWriter(), which starts the writer at once.
    writer->setProgress(progress);
    writer->setLocation(path.toStdString());
    return computeWriter(*writer, path);
}

}  // namespace

// The outcome is read from the status after compute(); anything but Success counts as failure.
bool computeWriter(Algorithm &writer, const QString &path)
{
    writer.compute();
    if (writer.status() == Algorithm::Success)
        return true;
    QVX_LOG_ERROR("", "Could not write {}: {}", path.toStdString(),
                  writer.statusText().empty() ? std::string("the writer failed")
                                              : writer.statusText());
    return false;
}

bool exportSharedImageSet(const SharedImageSet &imageSet, const OutputFormat &format,
                          const QString &path, Progress *progress)
{
    // Writers only read their input; DataList has no const form.
    const DataList data{const_cast<SharedImageSet *>(&imageSet)};
    // No reference image: a DICOM writer is then given no referenced images.
    return exportDataList(data, nullptr, format, path, progress);
}

bool exportLabelmapLayers(const std::vector<SharedImageSet *> &labelMaps,
                          const SharedImageSet *image, const OutputFormat &format,
                          const QString &path, Progress *progress)
{
    // The image is passed beside this list, not in it, so it is not written as one more layer.
    DataList data;
    for (SharedImageSet *labelMap : labelMaps)
        data.add(labelMap);
    return exportDataList(data, image, format, path, progress);
}

// On success the result holds an image and at least one label map.
Utils::Expected<LabelMapLayers, Error> loadLabelMapLayers(const DataDescriptor &descriptor,
                                                          bool allLayers)
{
    LabelMapLayers layers;
    layers.image = descriptor.loadImage(nullptr);
    if (!layers.image) {
        QVX_LOG_ERROR("", "Could not load dataset for export.");
        return makeError(Error::Code::NotFound, "The dataset could not be loaded.");
    }
    // Adds one layer, or skips it when the record, the layer or the stored map is missing. With
    // three layers of which the second has no map, labelMaps gets two entries, so its index is not
    // the layer index.
    const auto keep = [&](const DataDescriptor::PixelwiseData *record,
                          const ProjectContext::PixelwiseLayer *layer) {
        if (!record || !layer)
            return;
        auto labelMap = record->loadLabelMap(nullptr);
        if (!labelMap || !*labelMap)
            return;
        // Must come before the move below, which leaves labelMap without its image set.
        Utils::setLabelDataComponent(**labelMap, layer->types(), true, true, {});
        layers.labelMaps.push_back(std::move(*labelMap));
    };
    const ProjectContext &project = descriptor.project();
    if (allLayers) {
        // Record and layer are paired by the same index.
        for (size_t i = 0; i < project.pixelwiseLayerList().layers().size(); ++i)
            keep(descriptor.pixelwise(i), project.pixelwiseLayerList().layer(i));
    } else {
        keep(descriptor.pixelwise(), project.pixelwiseLayerList().layer(std::nullopt));
    }
    if (layers.labelMaps.empty()) {
        QVX_LOG_ERROR("", "The dataset only contains empty layers which cannot be exported.");
        return makeError(Error::Code::NotFound, "The dataset has no label map to export.");
    }
    return layers;
}

bool exportLabelmapLayers(const LabelMapLayers &layers, const OutputFormat &format,
                          const QString &path, Progress *progress)
{
    // Borrowed pointers; `layers` keeps ownership throughout the call.
    std::vector<SharedImageSet *> labelMaps;
    for (const auto &labelMap : layers.labelMaps)
        labelMaps.push_back(labelMap.get());
    return exportLabelmapLayers(labelMaps, layers.image.get(), format, path, progress);
}

bool exportLabelmapLayers(const DataDescriptor &descriptor, bool allLayers,
                          const OutputFormat &format, const QString &path, Progress *progress)
{
    const auto layers = loadLabelMapLayers(descriptor, allLayers);
    // The && keeps a failed load from being dereferenced. Progress is passed to the writing step
    // alone.
    return layers && exportLabelmapLayers(*layers, format, path, progress);
}

}  // namespace Quarvex::IO
