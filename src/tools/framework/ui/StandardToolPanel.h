#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "views/annotation/ui/AnnotationToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Views/Adapters.h>

#include <QPointer>

namespace Quarvex {

class AnnotationPanel;
class Project;
class ThumbnailLoader;

/// The annotation page's tool panel: the tool framework's panel widget with the registered
/// tools, handed the page's input, datasets, overlay settings and configuration. The shell
/// builds it through the page's panel factory (factory()). GUI thread only.
class StandardToolPanel : public AnnotationToolPanel
{
public:
    /// The page's panel factory for this panel; the tools take their dataset thumbnails from
    /// `thumbnailLoader` (not owned, it must outlive the page; null: the tools show none). The
    /// project must outlive the page.
    static AnnotationView::PanelFactory factory(Project &project, ThumbnailLoader *thumbnailLoader,
                                                bool singleImage);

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
    /// The framework's shared state, which is what the page shows of it.
    AnnotationActionSharedState *sharedState() override;
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

    /// The framework's panel, or null once Qt deleted it.
    AnnotationPanel *panel() const;

private:
    QPointer<QWidget> m_widget;
};

}  // namespace Quarvex
