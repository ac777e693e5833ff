/*
 * Connects the deformation of the label map to the tool framework: shared brush radius, undo,
 * repainting, views and input. Mouse events go straight to the deformation, while keys and the
 * wheel pass through the common brush handling. activate() prepares the field and shows the circle
 * through setMode(), which Space also uses; deactivate() takes it out again.
 */
#include "tools/labelmap/InteractiveDeformationLogic.h"

#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/BrushInput.h"
#include "tools/framework/BrushRadius.h"

#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

const ToolIdentity &InteractiveDeformationLogic::identity()
{
    static const ToolIdentity row{"Interactive Deformation",
                                  "Deform the label map manually",
                                  "annotation.html#deform",
                                  "InteractiveDeformationAction.png",
                                  60,
                                  13,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

InteractiveDeformationLogic::InteractiveDeformationLogic(const ToolContext &context)
    : LabelMapToolLogic(context, identity())
{
}

InteractiveDeformationLogic::~InteractiveDeformationLogic()
{
    // Covers destruction without a preceding deactivate(), so that the views do not keep a removed
    // object.
    if (m_inViews)
        m_deformation.removeFromViews(display());
}

void InteractiveDeformationLogic::init()
{
    m_deformation.setUndoRecorder([this](const std::string &name, std::vector<std::size_t> frames) {
        shared().undo.recordUndoLevel(name, std::move(frames));
    });
    m_deformation.setRepaint([this] { display().update(); });
    m_deformation.setRadius(shared().brush.radius);
    shared().brush.changed.connect(this, [this](bool) {
        m_deformation.setRadius(shared().brush.radius);
        display().update();
    });
}

void InteractiveDeformationLogic::dataSetChanged()
{
    m_deformation.setDataSet(dataSet());
    // A missing dataset is still passed on above, but without an image the previous radius range
    // stays.
    if (dataSet() && dataSet()->image() && dataSet()->image()->get()) {
        m_radiusRange = ToolUtils::brushRadiusRange(*dataSet()->image()->get());
        signalImageChanged.emitSignal();
    }
}

void InteractiveDeformationLogic::activate()
{
    m_deformation.setRadius(shared().brush.radius);
    m_deformation.initDeformation();
    // Nothing has been added to the views at this point, which is why deactivate() can return
    // early in the same case.
    if (m_deformation.resourcesUnavailable()) {
        signalEnabled.emitSignal(false);
        return;
    }
    m_deformation.activate();
    setMode(true);
}

void InteractiveDeformationLogic::deactivate()
{
    if (m_deformation.resourcesUnavailable())
        return;
    m_deformation.deactivate();
    if (m_inViews)
        m_deformation.removeFromViews(display());
    m_inViews = false;
}

void InteractiveDeformationLogic::setMode(bool on)
{
    m_mode = on;
    // m_inViews records what the views really hold, so repeated calls with the same mode neither
    // add nor remove the circle twice.
    if (on && !m_inViews)
        m_deformation.addToViews(display());
    else if (!on && m_inViews)
        m_deformation.removeFromViews(display());
    m_inViews = on;
    signalEnabled.emitSignal(on);
}

bool InteractiveDeformationLogic::input(const ToolInput &in)
{
    if (in.isMouse())
        return m_deformation.input(in);
    BrushInput::Tool tool{shared().brush, Flags<BrushInput::Control>::fromInt(kControls),
                          m_radiusRange};
    tool.space = [this] {
        // Without the field Space must not put the circle into the views.
        if (m_deformation.resourcesUnavailable())
            return false;
        setMode(!m_mode);
        return true;
    };
    if (!BrushInput::input(in, tool))
        return false;
    // The brush handling has already changed the shared radius; it is handed to the deformation
    // here before the repaint.
    if (in.type == ToolInput::Type::Wheel) {
        m_deformation.setRadius(shared().brush.radius);
        display().update();
    }
    return true;
}

}  // namespace Quarvex
