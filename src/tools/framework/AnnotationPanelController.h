#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <QIcon>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QEvent;
class QWidget;

namespace Quarvex {

class DataSet;
class Project;
class ThumbnailLoader;

/// What the tool panel's controller needs of its widget: a page stack, a chooser list and a
/// warning line. The widget implements it; tests record the calls.
class AnnotationPanelView
{
public:
    virtual ~AnnotationPanelView() = default;
    /// Builds the page of the tool with this index (its ui()), or keeps its place until it is
    /// shown, and takes it over; called in tool order while building. False when the tool has no
    /// page: the panel then drops it.
    virtual bool addPage(int index, AnnotationAction &tool) = 0;
    virtual void showPage(int index) = 0;
    virtual void setPageEnabled(int index, bool enabled) = 0;
    /// Replaces the chooser's entries and selects `row` (-1: none) without reporting a change.
    virtual void setChooserItems(const QStringList &texts, int row) = 0;
    /// Selects a chooser row without reporting a change.
    virtual void setChooserRow(int row) = 0;
    /// Explains why the dataset cannot be edited; empty hides the explanation.
    virtual void setWarning(const QString &text) = 0;
};

/// The tool panel's decisions without widgets: which tools exist and are offered, which one is
/// current and active, who gets the loaded dataset, where input goes (tool keys F1 to F12,
/// undo and redo keys, the rest to the active tool; the views' mouse input to the active tool's
/// logic through the panel's view hook) and the stored configuration. A tool with a
/// logic (AnnotationAction::logic) is driven through it, so no call of the panel passes through
/// the widget tier. GUI thread only.
class AnnotationPanelController : public SignalReceiver
{
public:
    struct Action
    {
        QString text;
        QString description;
        QString docPath;
        QIcon icon;
        std::unique_ptr<AnnotationAction> action;
    };

    /// Takes a fresh set of tools from the registry; tools without a page are dropped, and a
    /// read-only project keeps only the first tool with a page.
    AnnotationPanelController(Project &project, DisplayWidgetMultiAdapter displayAdapter,
                              ThumbnailLoader *thumbnailLoader, bool singleImage,
                              AnnotationPanelView &view, QWidget *parentWidget);
    /// Unloads, then drops the shared state, then the tools in order.
    ~AnnotationPanelController() override;
    AnnotationPanelController(const AnnotationPanelController &) = delete;
    AnnotationPanelController &operator=(const AnnotationPanelController &) = delete;

    /// One input event of the annotation view that the view did not handle; true when consumed.
    bool inputEvent(QEvent *event);
    /// Activates the current tool when the loaded data allows it; refuses silently otherwise.
    void activateCurrentAction();
    void deactivateCurrentAction();
    void dataLoaded(DataSet &dataSet);
    void dataUnloaded();
    /// Recomputes the offered tools; keeps the current tool when it is still offered.
    void refreshActionsAvailable();
    /// Applies and stores the label overlay's opacity and visibility; nothing without a loaded
    /// label map.
    void setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D,
                                       bool visible3D);
    void configuration(Properties *p) const;
    void configure(const Properties *p);
    /// The chooser's current row changed (by the user or the mouse wheel).
    void chooserChanged(int row);

    /// The text the warning line shows for the dataset in the project ("" when editable).
    static QString warningText(const Project &project, const DataSet &dataSet);

    const std::vector<Action> &actions() const { return m_actions; }
    const std::vector<int> &availableActions() const { return m_availableActions; }
    int currentIndex() const { return m_currentIndex; }
    std::optional<int> previousIndex() const { return m_previousIndex; }
    int chooserRow() const { return m_chooserRow; }
    DataSet *currentDataSet() const { return m_currentDataSet; }
    /// The tool at currentIndex(), or null when the panel kept none.
    AnnotationAction *currentAction() const;
    AnnotationActionSharedState &sharedState() { return *m_sharedState; }
    const AnnotationActionSharedState &sharedState() const { return *m_sharedState; }

private:
    bool mayWork(const AnnotationAction &action, const DataSet &dataSet) const;
    bool routeInput(QEvent *event);
    /// A mouse event of a view, for the active tool's logic.
    bool toolInput(const ToolInput &input);
    bool handleToolKey(QEvent *event, int n);
    void undoOrRedo(QEvent *event, bool redo);
    void selectRow(int row);
    void updateOverlay();
    /// Binds the shared painter to the loaded dataset's image and active label map, or to nothing.
    void bindPainter();
    void refreshLayers();

    Project &m_project;
    DataSet *m_currentDataSet = nullptr;
    DisplayWidgetMultiAdapter m_displayAdapter;
    AnnotationPanelView &m_view;
    std::vector<Action> m_actions;
    std::vector<int> m_availableActions;
    int m_currentIndex = 0;
    std::optional<int> m_previousIndex;
    int m_chooserRow = -1;
    /// Events being handed to the current tool: a tool that offers one to a widget of its page
    /// sees it climb back here through the page, where it must end.
    std::vector<const QEvent *> m_routing;
    // Destroyed before the tools.
    std::unique_ptr<AnnotationActionSharedState> m_sharedState;
    /// The views' mouse input for the active tool's logic: on the views while a tool is active.
    ToolInputHook m_toolInput;
};

}  // namespace Quarvex
