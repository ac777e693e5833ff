/*
 * Passes the import tool's operations on to its label-map half and its annotation half, and keeps
 * both in step with the project and the dataset. init() connects the project's layer signals,
 * while dataSetChanged() ties the halves to the focus of the current image and empties them.
 */
#include "tools/propagation/ImportLogic.h"

#include "io/LabelMapLoading.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

const ToolIdentity &ImportLogic::identity()
{
    static const ToolIdentity row{
        kTitle,
        "Define labels from a label map or mesh file",
        "annotation.html#import",
        "ImportAction.png",
        80,
        16,
        true,
        nullptr,
        {ToolLayers::LabelMapsOrAnnotations, ToolLayers::LabelMapsOrAnnotations}};
    return row;
}

ImportLogic::ImportLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_labelMaps(context)
    , m_annotations(context)
{
}

ImportLogic::~ImportLogic()
{
    // The connected lambda captures this, so it must not be called once the object is gone.
    if (m_focusConnection)
        m_focusConnection->disconnect();
}

void ImportLogic::setPrompts(ToolPrompts *prompts)
{
    m_labelMaps.setPrompts(prompts);
    m_annotations.setPrompts(prompts);
}

void ImportLogic::init()
{
    if (!project())
        return;
    // The mappings are dropped before the signal is passed on, so receivers already see the halves
    // updated. The handler for the active layer below keeps the same order.
    project()->signalLayersChanged.connect(this, [this] {
        m_labelMaps.clearMappings();
        signalLayersChanged.emitSignal();
    });
    project()->signalActivePixelwiseChanged.connect(this, [this](const Project::PixelwiseLayer *) {
        m_labelMaps.reloadMappings();
        signalLayersChanged.emitSignal();
    });
    project()->signalActiveGeometricAnnotationsChanged.connect(
        this, [this](const Project::AnnotationLayer *) { signalLayersChanged.emitSignal(); });
    // Locking or unlocking a label rebuilds the preview.
    shared().labelMap.changed.connect(this, [this] { m_labelMaps.followLockedLabels(); });
}

void ImportLogic::dataSetChanged()
{
    // The connection belongs to the previous image's selection. If it stayed, focus changes there
    // would still move the previews.
    if (m_focusConnection)
        m_focusConnection->disconnect();
    m_focusConnection.reset();
    // Without an image there is no connection, and the lambda relies on that when it reads the
    // focus through dataSet()->image().
    if (dataSet() && dataSet()->image())
        m_focusConnection
            = dataSet()->image()->selection().signalSelectionChanged.connect(this, [this] {
                  const int focus = dataSet()->image()->selection().focus();
                  m_labelMaps.followFocus(focus);
                  m_annotations.followFocus(focus);
                  display().update();
              });
    // What was loaded for the previous dataset is discarded; an empty list clears the annotation
    // half.
    m_labelMaps.clearLabelMap();
    m_annotations.loadAnnotations({});
}

void ImportLogic::activate()
{
    m_annotations.activate();
    m_labelMaps.activate();
    display().update();
}

void ImportLogic::deactivate()
{
    m_annotations.deactivate();
    m_labelMaps.deactivate();
    display().update();
}

void ImportLogic::selectLabelMap(const QString &path)
{
    // The kind of source is derived from the path here; the overload below lets the caller decide
    // it.
    m_labelMaps.selectLabelMap(path, IO::isMeshFile(path));
}

void ImportLogic::selectLabelMap(const QString &path, bool mesh)
{
    m_labelMaps.selectLabelMap(path, mesh);
}

void ImportLogic::refreshPreview()
{
    m_labelMaps.refreshPreview();
}

bool ImportLogic::apply()
{
    return m_labelMaps.apply();
}

void ImportLogic::clearLabelMap()
{
    m_labelMaps.clearLabelMap();
}

void ImportLogic::clearMappings()
{
    m_labelMaps.clearMappings();
}

void ImportLogic::loadAnnotations(DataSet::AnnotationFrames frames)
{
    m_annotations.loadAnnotations(std::move(frames));
}

DataSet::AnnotationFrames ImportLogic::extractSelectedAnnotationsFromModel() const
{
    return m_annotations.extractSelectedAnnotationsFromModel();
}

bool ImportLogic::applyImportedAnnotations()
{
    return m_annotations.applyImportedAnnotations();
}

}  // namespace Quarvex
