#pragma once

class QEvent;
class QWidget;

namespace Quarvex {

class DataSet;
class Properties;
class ToolDisplayState;

/// What the annotation page needs of the tool panel beside its views: its widget, the input
/// the page leaves alone, the loaded dataset, the label overlay's opacity and visibility, and
/// its share of the page's settings. GUI thread only.
class AnnotationToolPanel
{
public:
    virtual ~AnnotationToolPanel() = default;
    /// The panel's widget; the page takes it into its side panel (and Qt ownership).
    virtual QWidget *widget() = 0;
    /// An input event the page did not consume; true when the panel consumed it.
    virtual bool inputEvent(QEvent *event) = 0;
    virtual void dataLoaded(DataSet &dataSet) = 0;
    virtual void dataUnloaded() = 0;
    virtual void setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D,
                                               bool visible3D)
        = 0;
    /// The project's active layer is about to change: the running tool stops.
    virtual void activeLayerAboutToChange() {}
    /// The active layer changed: the tools offered are checked again and the tool restarts.
    virtual void activeLayerChanged() {}
    /// The user left the annotation page: the running tool stops.
    virtual void deactivateCurrentTool() {}
    /// The user came back to the annotation page: the current tool starts again.
    virtual void activateCurrentTool() {}
    /// What the page shows of the state the panel's tools share (label visibility and opacity,
    /// landmark and line display, ...), or null.
    virtual ToolDisplayState *sharedState() { return nullptr; }
    virtual void configure(const Properties *p) = 0;
    virtual void configuration(Properties *p) const = 0;
};

}  // namespace Quarvex
