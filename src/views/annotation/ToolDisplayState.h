#pragma once

#include "views/annotation/GeometricAnnotationDisplay.h"

#include <Quarvex/Core/Signal.h>

#include <QColor>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

/// What the annotation page shows of the state its tools share and edit: the landmark and line
/// display settings the renderers draw with, the label overlay's switches and opacities, the
/// frame marks a tool may put on the frame scroll bar, and the two ways the page and the tools
/// talk back (the related label map's switch, the page's own geometric annotations). The page
/// owns this interface; the tool framework's shared state implements it. GUI thread only.
class ToolDisplayState
{
public:
    /// The label overlay as the tools hold it.
    struct LabelDisplay
    {
        bool visible2D = true;
        bool visible3D = true;
        float opacity2D = 1.0f;
        float opacity3D = 1.0f;
        std::vector<bool> labelsVisible;  ///< one per label of the active label-map layer
    };

    virtual ~ToolDisplayState() = default;

    /// Live settings: the renderers keep these addresses and read them on every draw.
    virtual const PointSettings &landmarkDisplay() const = 0;
    virtual const LineMeasurementSettings &lineDisplay() const = 0;

    virtual LabelDisplay labelDisplay() const = 0;
    /// Announced when the tools changed the label overlay (or the page did, through the panel).
    virtual Signal<> &labelDisplayChanged() = 0;

    /// The page's "show related label map" switch.
    virtual void showRelatedLabelMap(bool visible) = 0;
    /// What shows or hides the page's own geometric annotations while a tool previews others in
    /// their place; empty when the page goes.
    virtual void setGeometricAnnotationsShower(std::function<void(bool)> show) = 0;
    /// A tool's own mark of frame `frame` (whether to mark it, and in which colour), or nothing
    /// when no tool marks frames its own way.
    virtual std::optional<std::pair<bool, QColor>> frameMark(int frame) const = 0;

protected:
    ToolDisplayState() = default;
    ToolDisplayState(const ToolDisplayState &) = default;
    ToolDisplayState &operator=(const ToolDisplayState &) = default;
};

}  // namespace Quarvex
