#include "common/QFormat.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <QImage>

#include <utility>

namespace Quarvex {

namespace {

const char *const kCategory = "Vindra.DataSet";

Utils::Expected<void> logged(int level, std::string text)
{
    QVX_LOG(level, kCategory, "{}", text);
    return Utils::makeUnexpected(std::move(text));
}

}  // namespace

Utils::Expected<void> DataSet::save(Progress *progress)
{
    const std::string id = m_descriptor.identifier().toStdString();
    if (m_context->isReadOnly())
        return logged(Log::Warning, fmt::format("Trying to save data with ID {}, in a read-only "
                                                "project, skipping",
                                                id));
    if (m_descriptor.readonly())
        return logged(
            Log::Warning,
            fmt::format("Trying to save data with ID {}, which is read-only, skipping", id));
    if (m_pixelwiseLayers.empty() && m_geometricLayers.empty())
        return logged(Log::Info, fmt::format("No annotation data with ID {}, to be saved", id));

    signalBeforeSave();
    if (m_viewerSettingsChanged) {
        const std::unique_ptr<QImage> thumbnail = getThumbnail();
        if (thumbnail && m_descriptor.saveThumbnail(*thumbnail))
            m_viewerSettingsChanged = false;
    }

    std::string error;
    if (!m_descriptor.storeViewerMetadata()) {
        error = "Saving Viewer-Metadata to remote server failed.";
        QVX_LOG_WARN(kCategory, "{}", error);
    }
    // A discarded save writes none of the remaining layers.
    std::optional<SaveDiscard> discard;
    for (auto &layer : m_pixelwiseLayers)
        if (!discard)
            discard = saveLayerWithFailureProtocol(*layer, progress);
    for (auto &layer : m_geometricLayers)
        if (!discard)
            discard = saveLayerWithFailureProtocol(*layer, progress);
    if (discard) {
        error = discardText(*discard);
        QVX_LOG_DEBUG(kCategory, "{}", error);
    }
    signalSaved();
    if (error.empty())
        return {};
    return Utils::makeUnexpected(std::move(error));
}

template <class Layer>
std::optional<DataSet::SaveDiscard> DataSet::saveLayerWithFailureProtocol(Layer &layer,
                                                                          Progress *progress)
{
    while (!layer.save(progress)) {
        std::string message = failureMessage();
        for (;;) {
            const ProjectContext::FailureCallback callback = m_context->failureCallback();
            if (!callback)
                return SaveDiscard::NoCallback;
            const auto [action, path] = callback(message);
            if (action == ProjectContext::FailureAction::Retry) {
                // A lost server lock is taken anew before the write is tried again.
                refreshLock();
                if (!hasLock())
                    tryToLock();
                break;
            }
            if (action != ProjectContext::FailureAction::Export)
                return SaveDiscard::Discarded;
            if (saveLayersToQuarvexFile(path))
                return SaveDiscard::Exported;
            message = "The layers could not be saved to the provided file. Please check that "
                      "check whether file is writable and try again.";
        }
    }
    return std::nullopt;
}

/// What the user is told when the failure protocol ends a save early.
std::string DataSet::discardText(SaveDiscard discard)
{
    switch (discard) {
    case SaveDiscard::Exported:
        return "Results have been exported and been discarded in the project";
    case SaveDiscard::NoCallback:
        return "Internal error: no failureCallback has been registered so results have been "
               "discarded";
    case SaveDiscard::Discarded:
        break;
    }
    return "Saving failed and result has been discarded";
}

std::string DataSet::failureMessage() const
{
    // Rich text: the project location is escaped, and only a web address becomes a link.
    const QString hint = m_context->storage().saveFailureHint(m_context->projectPath());
    return "The layers could not be saved." + hint.toStdString()
           + " If the problem persist, the layers can also be exported and imported later with "
             "the 'Import' action."
           + " Discarding the changes will reset all layers to the last saved version!";
}

bool DataSet::saveLayersToQuarvexFile(const std::string &path)
{
    QuarvexFile file(path);
    Properties metadata;
    if (!m_geometricLayers.empty()) {
        Properties *block = metadata.addSubProperties("geometricAnnotations");
        for (const auto &layer : m_geometricLayers)
            m_context->storage().saveAnnotations(
                layer->data(),
                *block->addSubProperties(layer->descriptorData()->projectId().toStdString()));
    }
    file.setMetadata(std::move(metadata));

    DataList list;
    std::vector<std::string> names;
    for (const auto &layer : m_pixelwiseLayers) {
        SharedImageSet *labelMap = layer->labelMap();
        names.push_back(labelMap->name());
        labelMap->setName(layer->descriptorData()->projectId().toStdString());
        list.add(labelMap);
    }
    const bool saved = file.save(list);
    for (size_t i = 0; i < m_pixelwiseLayers.size(); ++i)
        m_pixelwiseLayers[i]->labelMap()->setName(names[i]);
    if (!saved)
        QVX_LOG_WARN(kCategory, "Could not write the layers to {}: {}", path, file.error());
    return saved;
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
DataSet::restorePixelwiseLayerFromQuarvexFile(const std::string &path,
                                              const std::string &layerName) const
{
    QuarvexFile file(path);
    std::optional<OwningDataList> loaded = file.load(-1);
    if (!loaded)
        return Utils::makeUnexpected(std::string("The selected QuarvexFile cannot be loaded"));
    for (auto &labelMap : loaded->extractAllImages(Data::Kind::Any, Data::Modality::Label)) {
        if (labelMap->name() == layerName)
            return std::move(labelMap);
    }
    return Utils::makeUnexpected(
        std::string("The selected QuarvexFile does not contain a labelmap for this layer."));
}

Utils::Expected<DataSet::AnnotationFrames>
DataSet::restoreGeoAnnotationLayerFromQuarvexFile(const std::string &path,
                                                  const std::string &layerName) const
{
    QuarvexFile file(path);
    if (!file.load(-1))
        return Utils::makeUnexpected(std::string("The selected QuarvexFile cannot be loaded"));
    const Properties *block = file.metadata().subProperties("geometricAnnotations");
    const Properties *layerBlock = block ? block->subProperties(layerName) : nullptr;
    if (!layerBlock)
        return Utils::makeUnexpected(std::string(
            "The selected QuarvexFile does not seem to contain any annotations for this layer"));
    const ProjectContext::AnnotationLayer *active = m_context->geometricAnnotations(std::nullopt);
    const std::vector<ProjectLayers::GeometricAnnotationType> types
        = active ? active->types() : std::vector<ProjectLayers::GeometricAnnotationType>();
    auto frames = m_context->storage().loadAnnotations(*layerBlock,
                                                       static_cast<uint32_t>(frameCount()), types);
    if (!frames)
        return Utils::makeUnexpected(std::move(frames).error().message);
    return std::move(frames).value();
}

}  // namespace Quarvex
