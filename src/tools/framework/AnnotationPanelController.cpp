/*
 * Builds the annotation tools, gives them one shared state and decides when each may run. Loading
 * a dataset sizes the brush, binds the painter, hands the dataset to the tools that may work on it
 * and then activates the current one; unloading undoes this in the opposite order. m_currentIndex,
 * m_previousIndex and the entries of m_availableActions are positions in m_actions, while chooser
 * rows are positions in m_availableActions. Project signals feed the shared state and the list of
 * offered tools, and the shared label-map signal leads back to the overlay. Changes of tool pass
 * through deactivateCurrentAction() and activateCurrentAction(), which keep the active flag, the
 * view hook and the page in step.
 */
#include "tools/framework/AnnotationPanelController.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/LabelMapHelpers.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/BrushRadius.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/View.h>

#include <QKeyEvent>

#include <algorithm>

namespace Quarvex {
namespace {

/// Data components the undo tool records with every level.
const std::vector<std::string> g_componentsToRecordUndo{"ContoursStorageComponent",
                                                        "FrameInfoDataComponent"};

bool isKeyEvent(const QEvent *event)
{
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

/// 1 to 12 for the function keys F1 to F12, else 0.
int functionKeyNumber(const QKeyEvent &key)
{
    // Qt numbers the function keys consecutively, so the difference gives the number: F3 is Key_F1
    // + 2 and yields 3.
    if (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F12)
        return key.key() - Qt::Key_F1 + 1;
    return 0;
}

// Null both without an active layer and when the layer has no label map, so callers need one test
// only.
SharedImageSet *activeLabelMap(DataSet &dataSet)
{
    DataSet::PixelwiseData *layer = dataSet.pixelwise();
    return layer ? layer->labelMap() : nullptr;
}

// The panel drives a tool through its logic when it has one, through the tool itself otherwise.

bool projectCompatible(const AnnotationAction &tool)
{
    const ToolLogic *logic = tool.logic();
    return logic ? logic->isProjectCompatible() : tool.isProjectCompatible();
}

bool layersCompatible(const AnnotationAction &tool)
{
    const ToolLogic *logic = tool.logic();
    return logic ? logic->areActiveLayersCompatible() : tool.areActiveLayersCompatible();
}

bool dataSetCompatible(const AnnotationAction &tool, const DataSet &dataSet)
{
    const ToolLogic *logic = tool.logic();
    return logic ? logic->isDataSetCompatible(dataSet) : tool.isDataSetCompatible(dataSet);
}

bool readOnly(const AnnotationAction &tool)
{
    const ToolLogic *logic = tool.logic();
    return logic ? logic->isReadOnly() : tool.isReadOnly();
}

void init(AnnotationAction &tool)
{
    if (ToolLogic *logic = tool.logic())
        logic->init();
    else
        tool.init();
}

void dataSetChanged(AnnotationAction &tool)
{
    if (ToolLogic *logic = tool.logic())
        logic->dataSetChanged();
    else
        tool.dataSetChanged();
}

void activate(AnnotationAction &tool)
{
    if (ToolLogic *logic = tool.logic())
        logic->activate();
    else
        tool.activate();
}

void deactivate(AnnotationAction &tool)
{
    if (ToolLogic *logic = tool.logic())
        logic->deactivate();
    else
        tool.deactivate();
}

// A logic gets the event through deliverPageEvent(), a tool without one directly; true means
// consumed in both cases.
bool input(AnnotationAction &tool, QEvent *event)
{
    ToolLogic *logic = tool.logic();
    return logic ? deliverPageEvent(*logic, event) : tool.inputEvent(event);
}

void configure(AnnotationAction &tool, const Properties *p)
{
    if (ToolLogic *logic = tool.logic())
        logic->configure(p);
    else
        tool.configure(p);
}

void configuration(const AnnotationAction &tool, Properties *p)
{
    if (const ToolLogic *logic = tool.logic())
        logic->configuration(p);
    else
        tool.configuration(p);
}

/// The undo target of the panel's undo tool: its logic, or the tool itself.
AnnotationUndoTarget *undoTargetOf(AnnotationAction &tool)
{
    // A tool without a logic gives a null pointer here, the cast of which is null again, so the
    // search goes on to the tool itself.
    if (auto *target = dynamic_cast<AnnotationUndoTarget *>(tool.logic()))
        return target;
    return dynamic_cast<AnnotationUndoTarget *>(&tool);
}

}  // namespace

AnnotationPanelController::AnnotationPanelController(Project &project,
                                                     DisplayWidgetMultiAdapter displayAdapter,
                                                     ThumbnailLoader *thumbnailLoader,
                                                     bool singleImage, AnnotationPanelView &view,
                                                     QWidget *parentWidget)
    : m_project(project)
    , m_displayAdapter(std::move(displayAdapter))
    , m_view(view)
    , m_sharedState(std::make_unique<AnnotationActionSharedState>())
    , m_toolInput([this](const ToolInput &input) { return toolInput(input); }, false, true)
{
    AnnotationActionSharedState::LabelMapSettings &labels = m_sharedState->labelMap;
    // Connected before the first synchronizeLayer(), whose announcement does no harm here:
    // updateOverlay() returns at once while no dataset is loaded.
    labels.changed.connect(this, [this] { updateOverlay(); });
    // The signal below reports later changes only, so a layer that is already active has to be
    // taken over by hand.
    if (m_project.pixelwise())
        m_sharedState->synchronizeLayer(m_project);
    // The per-label lists are brought in line with the new layer before the painter is bound to
    // its label map.
    m_project.signalActivePixelwiseChanged.connect(this, [this](const Project::PixelwiseLayer *) {
        m_sharedState->synchronizeLayer(m_project);
        bindPainter();
    });
    m_project.signalLayersChanged.connect(this, [this] { refreshLayers(); });
    for (const auto &layer : m_project.pixelwiseLayers())
        labels.layers.push_back(layer.get());
    labels.setActiveLayer
        = [this](std::optional<std::size_t> index) { m_project.setActivePixelwise(index); };

    std::vector<std::unique_ptr<AnnotationAction>> tools
        = AnnotationActionHelpers::instantiateActions(singleImage);
    // Counts kept tools only, so that a page index equals the position in m_actions. With tools A,
    // B and C where B has no page, C is offered index 1 after B was refused it, and is stored as
    // m_actions[1].
    int pageIndex = 0;
    for (auto &tool : tools) {
        // These members have to be set before addPage(), which may already build the tool's page,
        // and before init().
        tool->project = &m_project;
        tool->displayAdapter = m_displayAdapter;
        tool->thumbnailLoader = thumbnailLoader;
        tool->sharedState = m_sharedState.get();
        tool->parentWidget = parentWidget;
        if (!m_view.addPage(pageIndex, *tool))
            continue;
        m_view.setPageEnabled(pageIndex, false);
        ++pageIndex;
        // The shared state holds one undo target; if several tools qualify, the last one built
        // takes the place. The pointer is not owned and stays valid because m_actions keeps the
        // tool.
        if (AnnotationUndoTarget *undo = undoTargetOf(*tool)) {
            m_sharedState->undo.undoAction = undo;
            undo->setDataComponentsID(g_componentsToRecordUndo);
        }
        init(*tool);
        Action entry;
        // The texts and the icon are read before the tool is moved into the entry; after the move
        // `tool` is null. The text also serves as key for the stored configuration and for the
        // project's disabled tools.
        entry.text = tool->text();
        entry.description = tool->description();
        entry.docPath = tool->docPath();
        entry.icon = tool->icon();
        entry.action = std::move(tool);
        m_actions.push_back(std::move(entry));
        // Tested after the tool was stored, so a read-only project ends up with one tool instead
        // of none.
        if (m_project.isReadOnly())
            break;
    }

    // Connected only now that m_actions is complete, so a signal raised while the tools are set up
    // cannot compute the offered list from half of them.
    m_project.signalLayersChanged.connect(this, [this] { refreshActionsAvailable(); });
    m_project.signalActiveLayerChanged.connect(this, [this] { refreshActionsAvailable(); });
    m_currentIndex = 0;
    refreshActionsAvailable();
    deactivateCurrentAction();
}

// Tools are deactivated and lose their dataset while the shared state still exists. Signals are
// cut next, since their handlers use that state. The state goes before the tools because it points
// to one of them as undo target; a tool's destructor must therefore not touch sharedState.
AnnotationPanelController::~AnnotationPanelController()
{
    dataUnloaded();
    disconnectAll();
    m_sharedState.reset();
    m_availableActions.clear();
    for (Action &entry : m_actions)
        entry.action.reset();
}

AnnotationAction *AnnotationPanelController::currentAction() const
{
    if (m_currentIndex < 0 || m_currentIndex >= int(m_actions.size()))
        return nullptr;
    return m_actions[std::size_t(m_currentIndex)].action.get();
}

// A read-only tool needs a compatible dataset and nothing more. A tool that edits also needs the
// edit lock and a dataset not marked read-only.
bool AnnotationPanelController::mayWork(const AnnotationAction &action,
                                        const DataSet &dataSet) const
{
    if (!dataSetCompatible(action, dataSet))
        return false;
    return readOnly(action) || (dataSet.hasLock() && !dataSet.descriptor().readonly());
}

// Collects the tools that fit the project and its active layers and are not disabled by the
// project, then refills the chooser if the list differs. The chosen tool is found again by its
// text, because its row may shift: with {0, 2, 3} offered and row 2 chosen, a new list {0, 3} puts
// the same tool at row 1.
void AnnotationPanelController::refreshActionsAvailable()
{
    std::vector<int> offered;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const AnnotationAction &tool = *m_actions[i].action;
        if (!projectCompatible(tool) || !layersCompatible(tool))
            continue;
        if (m_project.settings().disabledActions.contains(m_actions[i].text, Qt::CaseSensitive))
            continue;
        offered.push_back(int(i));
    }
    // An unchanged list leaves the chooser, the remembered previous tool and the active tool
    // alone, which makes frequent calls cheap.
    if (offered == m_availableActions)
        return;

    // Has to be read before m_availableActions is replaced, since m_chooserRow refers to the old
    // list. It stays empty when no row was chosen, and then nothing is kept.
    const QString rememberedText
        = m_chooserRow >= 0 && m_chooserRow < int(m_availableActions.size())
              ? m_actions[std::size_t(m_availableActions[std::size_t(m_chooserRow)])].text
              : QString();
    m_availableActions = offered;
    m_previousIndex.reset();
    QStringList texts;
    int keptRow = -1;
    for (std::size_t row = 0; row < offered.size(); ++row) {
        const QString &text = m_actions[std::size_t(offered[row])].text;
        texts << text;
        if (keptRow < 0 && !rememberedText.isEmpty() && text == rememberedText)
            keptRow = int(row);
    }
    m_chooserRow = keptRow >= 0 ? keptRow : (offered.empty() ? -1 : 0);
    m_view.setChooserItems(texts, m_chooserRow);
    // A tool that is still offered stays active without interruption; only a lost choice leads to
    // a change of page.
    if (keptRow < 0) {
        deactivateCurrentAction();
        m_currentIndex = 0;
        if (!m_actions.empty())
            m_view.showPage(0);
        activateCurrentAction();
    }
}

void AnnotationPanelController::chooserChanged(int row)
{
    // An emptied chooser may report row -1; such rows change nothing.
    if (m_availableActions.empty() || row < 0 || row >= int(m_availableActions.size()))
        return;
    m_chooserRow = row;
    const int index = m_availableActions[std::size_t(row)];
    if (index == m_currentIndex)
        return;
    // Remembered so that a second press of the same function key can go back to the tool being
    // left.
    m_previousIndex = m_currentIndex;
    // Must run before m_currentIndex changes, because it finds the tool to stop through that
    // index.
    deactivateCurrentAction();
    // The chooser shows the current tool: it is the new one by the time its page is shown.
    m_currentIndex = index;
    m_view.showPage(index);
    activateCurrentAction();
}

void AnnotationPanelController::selectRow(int row)
{
    // The view selects the row without reporting it, so the change is passed on by hand.
    m_view.setChooserRow(row);
    chooserChanged(row);
}

// Does nothing when there is no tool, it is already active or no dataset is loaded, so it can be
// called after any change that might allow activation.
void AnnotationPanelController::activateCurrentAction()
{
    AnnotationAction *tool = currentAction();
    if (!tool || tool->active || !m_currentDataSet)
        return;
    if (!mayWork(*tool, *m_currentDataSet))
        return;
    if (!layersCompatible(*tool))
        return;
    QVX_LOG_DEBUG("", "Activating {}", m_actions[std::size_t(m_currentIndex)].text.toStdString());
    // Set before the tool's own code runs: a nested call from there returns at the check above
    // instead of activating twice.
    tool->active = true;
    activate(*tool);
    // After the tool's activation: in front of what the tool put on the views.
    if (tool->logic())
        m_toolInput.install(m_displayAdapter);
    m_view.setPageEnabled(m_currentIndex, true);
}

void AnnotationPanelController::deactivateCurrentAction()
{
    AnnotationAction *tool = currentAction();
    if (!tool || !tool->active)
        return;
    // Cleared first, so that input arriving while the tool shuts down is no longer routed to it.
    // The hook then leaves the views before the tool cleans up, the reverse of activation.
    tool->active = false;
    m_toolInput.uninstall();
    deactivate(*tool);
    m_view.setPageEnabled(m_currentIndex, false);
}

bool AnnotationPanelController::toolInput(const ToolInput &input)
{
    AnnotationAction *tool = currentAction();
    ToolLogic *logic = tool && tool->active ? tool->logic() : nullptr;
    // Input marked as unclaimed reaches only a logic that asks for it; everything else is reported
    // as not consumed.
    if (!logic || (input.unclaimed && !logic->takesUnclaimedInput()))
        return false;
    return logic->input(input);
}

// The first reason that applies wins, from the project down to the lock: in a read-only project a
// missing lock is not mentioned.
QString AnnotationPanelController::warningText(const Project &project, const DataSet &dataSet)
{
    if (project.isReadOnly())
        return "The dataset cannot be edited because the project is read-only";
    if (dataSet.descriptor().readonly())
        return "This dataset is read-only and cannot be edited.";
    if (!project.permissions().canEditData)
        return "You don't have the permission to edit this dataset.";
    // A server dataset whose edit lock this client could not take: another user edits it.
    if (!dataSet.hasLock())
        return "Locked by another user";
    return {};
}

void AnnotationPanelController::dataLoaded(DataSet &dataSet)
{
    // Set before the steps below, since bindPainter(), updateOverlay() and activateCurrentAction()
    // all read it.
    m_currentDataSet = &dataSet;
    if (dataSet.descriptor().pixelwise()) {
        if (SharedImageSet *image = dataSet.image(); image && image->img(-1)) {
            const SharedImage &frame = *image->img(-1);
            const auto [min, max] = ToolUtils::brushRadiusRange(frame);
            AnnotationActionSharedState::BrushSettings &brush = m_sharedState->brush;
            if (brush.radius <= 0.0f) {
                // No size was ever chosen: a brush ten voxels wide, not half the image.
                brush.radius = float(ToolUtils::startingBrushRadius(frame));
            } else if (brush.radius < min || brush.radius > max) {
                // A radius outside the range of this image moves to the middle of the range: with
                // 1 to 21 allowed, 50 becomes (21 - 1) * 0.5 + 1 = 11. A radius on either bound is
                // kept.
                brush.radius = float((max - min) * 0.5 + min);
            }
        }
        bindPainter();
        updateOverlay();
    }
    m_view.setWarning(warningText(m_project, dataSet));
    for (Action &entry : m_actions) {
        // dataSetChanged() runs tool code; should that unload the dataset, the remaining tools
        // must not receive it.
        if (!m_currentDataSet)
            break;
        if (mayWork(*entry.action, dataSet)) {
            entry.action->dataSet = &dataSet;
            dataSetChanged(*entry.action);
        }
    }
    // Comes last so that the current tool already has its dataSet when it starts.
    activateCurrentAction();
}

void AnnotationPanelController::dataUnloaded()
{
    if (!m_currentDataSet)
        return;
    // The painter lets go of image and label map first, while both still belong to the loaded
    // dataset.
    m_sharedState->painter.setImage(nullptr, nullptr);
    // The tool is stopped while its dataSet is still set, so its cleanup can use the data.
    deactivateCurrentAction();
    m_currentDataSet = nullptr;
    for (Action &entry : m_actions) {
        // Only tools that were given the dataset are told that it is gone; they find a null
        // dataSet when called.
        if (entry.action->dataSet) {
            entry.action->dataSet = nullptr;
            dataSetChanged(*entry.action);
        }
    }
}

void AnnotationPanelController::bindPainter()
{
    SharedImageSet *labelMap
        = m_currentDataSet && m_project.pixelwise() ? activeLabelMap(*m_currentDataSet) : nullptr;
    // Image and label map are set together or not at all, so the painter is never bound to an
    // image without labels.
    m_sharedState->painter.setImage(labelMap ? m_currentDataSet->image() : nullptr, labelMap);
}

void AnnotationPanelController::updateOverlay()
{
    if (!m_currentDataSet)
        return;
    SharedImageSet *labelMap = activeLabelMap(*m_currentDataSet);
    const Project::PixelwiseLayer *layer = m_project.pixelwise();
    if (!labelMap || !layer)
        return;
    const AnnotationActionSharedState::LabelMapSettings &labels = m_sharedState->labelMap;
    // Passes on visibility only; opacity is written to the display options in
    // setPixelwiseOpacityVisibility().
    Utils::setLabelDataComponent(*labelMap, layer->types(), labels.globalVisibility2D,
                                 labels.globalVisibility3D, labels.visible);
    m_displayAdapter.update();
    // The number of 3D views is checked before view3D() is asked for one, and only a volume view
    // is marked dirty.
    if (m_displayAdapter.number3DViews() > 0)
        if (GUI::View *view = m_displayAdapter.view3D().view())
            if (auto *volume = dynamic_cast<GlVolumeView *>(&view->glView()))
                volume->setDirty();
}

void AnnotationPanelController::refreshLayers()
{
    AnnotationActionSharedState::LabelMapSettings &labels = m_sharedState->labelMap;
    // The list holds plain pointers to layers the project owns, so it is rebuilt whole rather than
    // patched; entries of removed layers must not remain.
    labels.layers.clear();
    for (const auto &layer : m_project.pixelwiseLayers())
        labels.layers.push_back(layer.get());
    labels.changed.emitSignal();
}

void AnnotationPanelController::setPixelwiseOpacityVisibility(float opacity2D, float opacity3D,
                                                              bool visible2D, bool visible3D)
{
    if (!m_currentDataSet)
        return;
    SharedImageSet *labelMap = activeLabelMap(*m_currentDataSet);
    if (!labelMap)
        return;
    labelMap->components().getOrCreate<DisplayOptions2d>()->setAlpha(opacity2D);
    labelMap->components().getOrCreate<DisplayOptions3d>()->setAlpha(opacity3D);
    // The image fades in 3D as the labels become opaque: a label opacity of 0.3 leaves the image
    // at 0.7.
    if (SharedImageSet *image = m_currentDataSet->image())
        image->components().getOrCreate<DisplayOptions3d>()->setAlpha(1.0 - double(opacity3D));
    AnnotationActionSharedState::LabelMapSettings &labels = m_sharedState->labelMap;
    labels.globalOpacity2D = opacity2D;
    labels.globalOpacity3D = opacity3D;
    labels.globalVisibility2D = visible2D;
    labels.globalVisibility3D = visible3D;
    // Announced after all four values are stored, because updateOverlay() runs from this signal
    // and reads the visibility flags.
    labels.changed.emitSignal();
}

void AnnotationPanelController::configuration(Properties *p) const
{
    if (!p)
        return;
    // Each tool's settings are stored under its text, so renaming a tool detaches it from what was
    // saved. The qualifier is needed: the member function of the same name would otherwise hide
    // the helper.
    for (const Action &entry : m_actions)
        Quarvex::configuration(*entry.action, p->addSubProperties(entry.text.toStdString()));
    m_sharedState->configuration(p->addSubProperties("actionsSharedState"));
}

void AnnotationPanelController::configure(const Properties *p)
{
    if (!p)
        return;
    // The shared state comes first, so the tools are configured against the restored brush and
    // label settings. A missing sub-tree leaves its owner as it is.
    if (const Properties *shared = p->subProperties("actionsSharedState"))
        m_sharedState->configure(shared);
    for (Action &entry : m_actions)
        if (const Properties *own = p->subProperties(entry.text.toStdString()))
            Quarvex::configure(*entry.action, own);
    refreshActionsAvailable();
}

// Consumes every function key from F1 to F12, even when it has no effect. With {0, 2, 5} offered,
// F2 picks row 1 and so tool 2, F5 does nothing, and F2 pressed again returns to the tool used
// before.
bool AnnotationPanelController::handleToolKey(QEvent *event, int n)
{
    if (event->type() != QEvent::KeyPress)
        return true;
    if (static_cast<QKeyEvent *>(event)->isAutoRepeat())
        return true;
    if (n > int(m_availableActions.size()))
        return true;
    const int row = n - 1;
    if (m_availableActions[std::size_t(row)] != m_currentIndex) {
        selectRow(row);
        return true;
    }
    if (m_previousIndex) {
        for (std::size_t r = 0; r < m_availableActions.size(); ++r)
            if (m_availableActions[r] == *m_previousIndex) {
                // The loop must end here: selecting the row rewrites m_previousIndex, which the
                // comparison reads. That rewrite also lets repeated presses switch back and forth
                // between two tools.
                selectRow(int(r));
                break;
            }
    }
    return true;
}

void AnnotationPanelController::undoOrRedo(QEvent *event, bool redo)
{
    auto *key = static_cast<QKeyEvent *>(event);
    // Releases and repeats trigger nothing, yet routeInput() still reports them as consumed, so
    // they do not reach the tool.
    if (event->type() != QEvent::KeyPress || key->isAutoRepeat())
        return;
    // The active tool with exactly this text sees the key first and can handle it itself; the
    // shared undo history moves only if it declines.
    AnnotationAction *tool = currentAction();
    if (tool && tool->active && m_actions[std::size_t(m_currentIndex)].text == "Draw Contour"
        && input(*tool, event))
        return;
    if (redo)
        m_sharedState->undo.next();
    else
        m_sharedState->undo.previous();
}

bool AnnotationPanelController::inputEvent(QEvent *event)
{
    // An event already on its way is refused, which ends the loop when a page widget passes it
    // back up. A list is kept because handling one event may send a different one through here,
    // and that one has to be routed normally.
    if (!event || std::find(m_routing.begin(), m_routing.end(), event) != m_routing.end())
        return false;
    m_routing.push_back(event);
    const bool consumed = routeInput(event);
    m_routing.pop_back();
    return consumed;
}

// Function keys come first, then undo and redo; what is left goes to the active tool.
bool AnnotationPanelController::routeInput(QEvent *event)
{
    if (isKeyEvent(event)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (const int n = functionKeyNumber(*key))
            return handleToolKey(event, n);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        // Modifiers are compared as a whole, so Ctrl+Alt+Z is neither undo nor redo and goes on to
        // the tool.
        const bool ctrl = modifiers == Qt::ControlModifier;
        const bool ctrlShift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        if (key->key() == Qt::Key_Z && ctrl) {
            undoOrRedo(event, false);
            return true;
        }
        if ((key->key() == Qt::Key_Z && ctrlShift) || (key->key() == Qt::Key_Y && ctrl)) {
            const bool redoWithCtrlY = VindraSettings().redoWithCtrlY;
            // Just one of the two redo shortcuts is in force. With redoWithCtrlY set, Ctrl+Y
            // redoes and Ctrl+Shift+Z falls through to the tool; without it the roles are swapped.
            if (redoWithCtrlY == (key->key() == Qt::Key_Y)) {
                undoOrRedo(event, true);
                return true;
            }
        }
    }
    AnnotationAction *tool = currentAction();
    if (!tool || !tool->active)
        return false;
    const bool consumed = input(*tool, event);
    // Accepting a consumed key tells Qt that it was handled; other kinds of events keep their
    // accept flag as the tool left it.
    if (consumed && isKeyEvent(event))
        event->accept();
    return consumed;
}

}  // namespace Quarvex
