#pragma once

#include "tools/framework/AnnotationPanelController.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QGroupBox;
class QLabel;
class QScrollArea;

namespace Quarvex {

class DataSet;
class FatDropdown;
class FatDropdownDelegate;
class LessSillyStackedWidget;
class Project;
class ThumbnailLoader;
namespace UI {
class AfterFirstPaint;
class SettingBinding;
}  // namespace UI

/// The widget beside the annotation views in which the user picks a tool and works with its
/// option page. It shows what its controller decides: the chooser, the current tool's page and
/// why a dataset cannot be edited. `compact` is the smaller form embedded in the host
/// application. The thumbnail loader may be null (tools then go without thumbnails). The page of
/// a tool driven by its logic (ToolAction), other than the first, is built when it is first shown
/// or when the panel is, whichever comes first, and before the tools get a dataset; until then an
/// empty scroll area holds its place. Once some window of the application has painted, the
/// waiting pages are built one per turn of the event loop, so a user who looks at the gallery
/// first finds them made. GUI thread only.
class AnnotationPanel : public QWidget,
                        public SignalReceiver,
                        public Configurable,
                        private AnnotationPanelView
{
public:
    AnnotationPanel(Project &project, DisplayWidgetMultiAdapter displayAdapter,
                    ThumbnailLoader *thumbnailLoader, bool compact, bool singleImage,
                    QWidget *parent);
    ~AnnotationPanel() override;

    /// An input event the annotation view did not handle; true when consumed.
    bool inputEvent(QEvent *event) { return m_controller->inputEvent(event); }
    void activateCurrentAction() { m_controller->activateCurrentAction(); }
    void deactivateCurrentAction() { m_controller->deactivateCurrentAction(); }
    void dataLoaded(DataSet &dataSet)
    {
        buildWaitingPages();
        m_controller->dataLoaded(dataSet);
    }
    void dataUnloaded() { m_controller->dataUnloaded(); }
    void refreshActionsAvailable() { m_controller->refreshActionsAvailable(); }
    void setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D,
                                       bool visible3D)
    {
        m_controller->setPixelwiseOpacityVisibility(opacity2D, opacity3D, visible2D, visible3D);
    }
    void configuration(Properties *p) const override { m_controller->configuration(p); }
    void configure(const Properties *p) override { m_controller->configure(p); }

    AnnotationActionSharedState &sharedState() { return m_controller->sharedState(); }
    const AnnotationPanelController &controller() const { return *m_controller; }

    /// Whether the page at this index waits to be built.
    bool pageWaits(int index) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void bindChooser();
    bool addPage(int index, AnnotationAction &tool) override;
    void showPage(int index) override;
    void setPageEnabled(int index, bool enabled) override;
    void setChooserItems(const QStringList &texts, int row) override;
    void setChooserRow(int row) override;
    void setWarning(const QString &text) override;
    bool filterChooserEvent(QEvent *event);
    /// Builds the tool's page into the scroll area; false when the tool has none.
    bool buildPage(QScrollArea &scroll, AnnotationAction &tool);
    /// Builds the page at this index if it waits; false when it did not.
    bool buildWaitingPage(int index);
    void buildWaitingPages();
    /// Builds the first waiting page and posts itself for the next one.
    void buildNextWaitingPage();

    bool m_compact;
    LessSillyStackedWidget *m_pages = nullptr;
    FatDropdown *m_chooser = nullptr;
    /// The chooser row the controller last set, and its announcement to the chooser.
    int m_chooserRow = -1;
    Signal<> m_chooserShown;
    UI::SettingBinding *m_chooserBinding = nullptr;
    FatDropdownDelegate *m_delegate = nullptr;
    QGroupBox *m_warningBox = nullptr;
    QLabel *m_warningLabel = nullptr;
    /// The tools whose pages are not built yet, by the scroll area that stands in for the page.
    std::map<QScrollArea *, AnnotationAction *> m_waiting;
    /// Set once the panel had a size: pages are kept to the stack's width from then on.
    bool m_sized = false;
    /// Builds the waiting pages once some window of the application has painted; null once it
    /// ran, so that a page added later waits for the next paint.
    QPointer<UI::AfterFirstPaint> m_afterFirstPaint;
    std::unique_ptr<AnnotationPanelController> m_controller;
};

}  // namespace Quarvex
