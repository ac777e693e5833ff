/*
 * Forwards the page's calls to the tool framework's panel widget, which is built in the
 * constructor and watched through a QPointer. Qt may delete that widget first, so the forwarding
 * methods fetch it through panel() and do nothing when it is gone; inputEvent() then answers false
 * and sharedState() null. A layer switch arrives as a pair: activeLayerAboutToChange() stops the
 * current tool and activeLayerChanged() starts it again.
 */
#include "tools/framework/ui/StandardToolPanel.h"

#include "tools/framework/ui/AnnotationPanel.h"

namespace Quarvex {

AnnotationView::PanelFactory
StandardToolPanel::factory(Project &project, ThumbnailLoader *thumbnailLoader, bool singleImage)
{
    // The project is captured by reference and the loader as a bare pointer, because the factory
    // runs after this function has returned.
    return [&project, thumbnailLoader, singleImage](DisplayWidgetMultiAdapter display,
                                                    QWidget *parent) {
        return std::make_unique<StandardToolPanel>(project, std::move(display), thumbnailLoader,
                                                   singleImage, parent);
    };
}

StandardToolPanel::StandardToolPanel(Project &project, DisplayWidgetMultiAdapter display,
                                     ThumbnailLoader *thumbnailLoader, bool singleImage,
                                     QWidget *parent)
{
    auto *panel = new AnnotationPanel(project, std::move(display), thumbnailLoader, false,
                                      singleImage, parent);
    panel->setObjectName("AnnotationToolPanel");
    m_widget = panel;
}

// The QPointer reads null once Qt has deleted the widget, and deleting null does nothing, so the
// widget is never deleted twice.
StandardToolPanel::~StandardToolPanel()
{
    // The tools address the page's display: they go with this object, not with the page's
    // widget tree, which outlives the display.
    delete m_widget.data();
}

AnnotationPanel *StandardToolPanel::panel() const
{
    // The cast holds because the constructor alone sets m_widget, to an AnnotationPanel. Null
    // stays null.
    return static_cast<AnnotationPanel *>(m_widget.data());
}

QWidget *StandardToolPanel::widget()
{
    return m_widget;
}

bool StandardToolPanel::inputEvent(QEvent *event)
{
    AnnotationPanel *p = panel();
    return p && p->inputEvent(event);
}

void StandardToolPanel::dataLoaded(DataSet &dataSet)
{
    if (AnnotationPanel *p = panel())
        p->dataLoaded(dataSet);
}

void StandardToolPanel::dataUnloaded()
{
    if (AnnotationPanel *p = panel())
        p->dataUnloaded();
}

void StandardToolPanel::setPixelwiseOpacityVisibility(float opacity2D, float opacity3D,
                                                      bool visible2D, bool visible3D)
{
    if (AnnotationPanel *p = panel())
        p->setPixelwiseOpacityVisibility(opacity2D, opacity3D, visible2D, visible3D);
}

void StandardToolPanel::configure(const Properties *p)
{
    if (AnnotationPanel *panelWidget = panel())
        panelWidget->configure(p);
}

void StandardToolPanel::configuration(Properties *p) const
{
    if (AnnotationPanel *panelWidget = panel())
        panelWidget->configuration(p);
}

void StandardToolPanel::activeLayerAboutToChange()
{
    if (AnnotationPanel *p = panel())
        p->deactivateCurrentAction();
}

void StandardToolPanel::deactivateCurrentTool()
{
    if (AnnotationPanel *p = panel())
        p->deactivateCurrentAction();
}

void StandardToolPanel::activateCurrentTool()
{
    if (AnnotationPanel *p = panel())
        p->activateCurrentAction();
}

AnnotationActionSharedState *StandardToolPanel::sharedState()
{
    AnnotationPanel *p = panel();
    return p ? &p->sharedState() : nullptr;
}

void StandardToolPanel::activeLayerChanged()
{
    if (AnnotationPanel *p = panel()) {
        // The offered tools are brought up to date for the new layer before the current one is
        // activated.
        p->refreshActionsAvailable();
        p->activateCurrentAction();
    }
}

}  // namespace Quarvex
