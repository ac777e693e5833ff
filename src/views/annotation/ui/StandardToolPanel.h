#pragma once

#include "views/annotation/ui/AnnotationToolPanel.h"

#include <Quarvex/Views/Adapters.h>

#include <QPointer>

namespace Quarvex {

class AnnotationPanel;
class Project;
class ThumbnailLoader;

/// The page's own tool panel: the tool framework's panel widget with the registered tools,
/// handed the page's input, datasets, overlay settings and configuration. GUI thread only.
class StandardToolPanel : public AnnotationToolPanel
{
public:
    /// The widget is built here; the page takes it into its side panel (and Qt ownership).
    StandardToolPanel(Project &project, DisplayWidgetMultiAdapter display,
                      ThumbnailLoader *thumbnailLoader, bool singleImage, QWidget *parent);
    /// Deletes the widget unless Qt deleted it already.
    ~StandardToolPanel() override;
    StandardToolPanel(const StandardToolPanel &) = delete;
    StandardToolPanel &operator=(const StandardToolPanel &) = delete;

    QWidget *widget() override;
    bool inputEvent(QEvent *event) override;
    void dataLoaded(DataSet &dataSet) override;
    void dataUnloaded() override;
    void setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D,
                                       bool visible3D) override;
    void activeLayerAboutToChange() override;
    void activeLayerChanged() override;
    void deactivateCurrentTool() override;
    void activateCurrentTool() override;
    AnnotationActionSharedState *sharedState() override;
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

    /// The framework's panel, or null once Qt deleted it.
    AnnotationPanel *panel() const;

private:
    QPointer<QWidget> m_widget;
};

}  // namespace Quarvex
