/*
 * Connects the tool's parameters, stored settings and framework calls to a
 * GeometricAnnotationsTool that is built on first use. Parameter changes are copied into the
 * shared state the renderers read, followed by a redraw. Dataset changes and activation pass the
 * current display and dataset to the tool before anything else, and the page's signals follow once
 * the tool has done its part.
 */
#include "tools/geometric/GeometricAnnotationsLogic.h"

#include "dataset/DataSet.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>

namespace Quarvex {

// The row is a function-local static, so the reference stays valid and can be given to the base
// class during construction.
const ToolIdentity &GeometricAnnotationsLogic::identity()
{
    // Listed before the brush, with which it shares its priority; in both modes.
    static const ToolIdentity row{"Geometric Annotations",
                                  "Define geometric annotations in the image",
                                  "annotation.html#geometric",
                                  "LandmarksAction.png",
                                  20,
                                  3,
                                  true,
                                  nullptr,
                                  {ToolLayers::Annotations, ToolLayers::Annotations}};
    return row;
}

GeometricAnnotationsLogic::GeometricAnnotationsLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
    // The flag tells displaySettingsChanged() which group to copy: false for landmarks, true for
    // lines.
    for (ParameterBase *p : std::initializer_list<ParameterBase *>{&pointSize, &showNames})
        p->signalValueChanged.connect(this, [this] { displaySettingsChanged(false); });
    for (ParameterBase *p :
         std::initializer_list<ParameterBase *>{&lineSize, &showLineNames, &showLineLengths})
        p->signalValueChanged.connect(this, [this] { displaySettingsChanged(true); });
    focusOnSelection.signalValueChanged.connect(this, [this] {
        // Before the tool exists there is nothing to update; tool() reads the current value when
        // it builds it.
        if (m_tool)
            m_tool->focusOnSelection = focusOnSelection.value();
    });
}

GeometricAnnotationsLogic::~GeometricAnnotationsLogic() = default;

GeometricAnnotationsTool &GeometricAnnotationsLogic::tool()
{
    if (!m_tool) {
        m_tool = std::make_unique<GeometricAnnotationsTool>(shared().landmarks, shared().lines);
        m_tool->setDisplay(display());
        // The value is copied before the reverse connection is made, so this first assignment does
        // not write back. From then on a change on either side is copied to the other.
        m_tool->focusOnSelection = focusOnSelection.value();
        m_tool->focusOnSelection.signalValueChanged.connect(
            this, [this] { focusOnSelection = m_tool->focusOnSelection.value(); });
    }
    return *m_tool;
}

void GeometricAnnotationsLogic::displaySettingsChanged(bool lines)
{
    // A change made before the shared state is set stays in the parameters alone.
    if (!context().sharedState)
        return;
    // The display settings are the panel's, shared with the renderers.
    if (lines) {
        shared().lines.size = lineSize;
        shared().lines.showNames = showLineNames;
        shared().lines.showLengths = showLineLengths;
        // The line mode is told as well, while landmark settings need just the shared values and
        // the redraw below.
        tool().lines().settingsChanged();
    } else {
        shared().landmarks.size = pointSize;
        shared().landmarks.showNames = showNames;
    }
    display().update();
}

void GeometricAnnotationsLogic::configure(const Properties *p)
{
    if (!p)
        return;
    bool flag = true;
    // A key that is not found leaves its parameter as it was, so the shared variable never carries
    // one setting into another.
    if (p->param("focusOnSelection", flag))
        focusOnSelection = flag;
    int size = 0;
    // Stored sizes are forced into the range 1 to 49: 0 becomes 1 and 120 becomes 49.
    if (p->param("pointSize", size))
        pointSize = std::clamp(size, 1, 49);
    if (p->param("showNames", flag))
        showNames = flag;
}

void GeometricAnnotationsLogic::configuration(Properties *p) const
{
    if (!p)
        return;
    // The keys must match those configure() reads. The line settings are not stored.
    p->setParam("focusOnSelection", focusOnSelection.value());
    p->setParam("pointSize", pointSize.value());
    p->setParam("showNames", showNames.value());
}

void GeometricAnnotationsLogic::dataSetChanged()
{
    tool().setDisplay(display());
    tool().setDataSet(dataSet());
    // The tool receives a null dataset too, but the page is told only when there is one.
    if (dataSet())
        signalDataSetShown.emitSignal();
}

void GeometricAnnotationsLogic::activate()
{
    // The tool's activate() does nothing without a dataset and layer, so both display and dataset
    // are set first.
    tool().setDisplay(display());
    tool().setDataSet(dataSet());
    tool().activate();
    signalActivated.emitSignal();
}

void GeometricAnnotationsLogic::deactivate()
{
    tool().deactivate();
    signalDeactivated.emitSignal();
}

bool GeometricAnnotationsLogic::input(const ToolInput &in)
{
    return tool().input(in);
}

}  // namespace Quarvex
