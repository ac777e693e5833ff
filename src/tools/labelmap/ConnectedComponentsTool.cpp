/*
 * Takes one label map frame through an analysis into components, shows these in place of the label
 * map and writes the labels assigned to them back. ConnectedComponentsLogic holds the stage; its
 * stage signal drives showStage(), which rebuilds what the views show and fills m_installedIn.
 * That list decides which views' mouse input goes through viewCallback() to m_input. Changes are
 * announced by signalStateChanged, after which pageState() gives the new facts. Activation
 * connects the signals that restart an analysis, and deactivation has to cut them again.
 */
#include "tools/labelmap/ConnectedComponentsTool.h"

#include "common/Utils.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <algorithm>

namespace Quarvex {

namespace {

// The colour a slice view is marked with in the list of planes to split along.
Eigen::Vector4d planeColor(Slice::AnatomicalPlane plane)
{
    switch (plane) {
    case Slice::Axial:
        return {0.23, 0.55, 0.95, 1.0};
    case Slice::Sagittal:
        return {0.92, 0.30, 0.25, 1.0};
    case Slice::Coronal:
        return {0.30, 0.78, 0.35, 1.0};
    }
    // Reached by a plane value outside the three cases, which gets opaque white.
    return Eigen::Vector4d::Ones();
}

}  // namespace

const ToolIdentity &ConnectedComponentsTool::identity()
{
    // A local static is built on first use and lives on, so the constructor can hand this
    // reference to its base class.
    static const ToolIdentity row{"Connected Components",
                                  "Split and clean connected components",
                                  "annotation.html#connected-components",
                                  "ComponentsAction.png",
                                  40,
                                  9,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

// m_input is built from m_logic, so m_logic has to stay declared before m_input in the class.
ConnectedComponentsTool::ConnectedComponentsTool(const ToolContext &context, int threads)
    : LabelMapToolLogic(context, identity())
    , m_logic(threads)
    , m_input(m_logic)
{
    // The labels are fetched through the tool when they are asked for, so names, colours and locks
    // come from the layer active at that moment rather than from a copy made here.
    m_logic.installed().setLabelSource([this] { return labels(); });
    m_outlines.setThicknessPx(4.0);
    // The outlines use the label data of the component image itself, so both follow one set of
    // component colours.
    m_outlines.setLabelDataComponent(
        m_logic.installed().componentImage().components().getOrCreate<LabelDataComponent>());
    m_splitLine.setClosed(true);
    m_splitLine.setLabelVisible(false);
    // The line is for display only: viewCallback() feeds it the points that m_input collects.
    m_splitLine.setEditable(false);

    // The views are brought to the new stage before the listeners are told, so whoever reacts to
    // signalStateChanged finds m_installedIn already rebuilt.
    m_logic.signalStageChanged.connect(this, [this](ConnectedComponentsLogic::Stage) {
        showStage();
        signalStateChanged.emitSignal();
    });
    m_logic.installed().signalChanged.connect(this, [this] {
        redraw();
        signalStateChanged.emitSignal();
    });
    m_logic.signalAnalysisArrived.connect(this, [this](unsigned) { signalStateChanged(); });
    m_logic.signalAnalysisCancelled.connect(this, [this] { signalStateChanged(); });
    // The text stays until a later startAnalysis(), useCurrentLabels() or reset() replaces or
    // clears it.
    m_logic.signalAnalysisFailed.connect(this, [this](const std::string &message) {
        m_analysisError = QString::fromStdString(message);
        signalStateChanged();
    });
    m_input.signalModesChanged.connect(this, [this] {
        // The hover popup would be in the way of drawing an outline, so entering split mode closes
        // it.
        if (m_input.splitting())
            signalHoverClosed();
        signalSplittingChanged(m_input.splitting());
        redraw();
        signalStateChanged();
    });
}

ConnectedComponentsTool::~ConnectedComponentsTool()
{
    // The connected lambdas capture this, and the views hold pointers to two members, so both ties
    // are cut before the members are destroyed.
    for (const auto &c : m_activation)
        c->disconnect();
    if (m_layerConnection)
        m_layerConnection->disconnect();
    for (const InteractiveViewAdapter &view : m_installedIn) {
        view.removeObject(&m_outlines);
        view.removeObject(&m_splitLine);
    }
}

void ConnectedComponentsTool::configure(const Properties *p)
{
    m_logic.settings().configure(p);
}

void ConnectedComponentsTool::configuration(Properties *p) const
{
    m_logic.settings().configuration(p);
}

ComponentLabels ConnectedComponentsTool::labels() const
{
    ComponentLabels list;
    const Project::PixelwiseLayer *layer = project() ? project()->pixelwise() : nullptr;
    if (!layer)
        return list;
    const AnnotationActionSharedState::LabelMapSettings *settings
        = context().sharedState ? &shared().labelMap : nullptr;
    // Locks are stored by position in one particular layer's label list. For another layer they
    // would lock unrelated labels, so they are ignored then.
    const bool locksApply = settings && settings->layer == layer;
    for (std::size_t i = 0; i < layer->types().size(); ++i) {
        const auto &type = layer->types()[i];
        ComponentLabel label;
        label.name = type.name;
        label.value = type.value;
        label.color = type.color;
        // A lock list shorter than the label list leaves the rest unlocked: with 3 locks and 5
        // labels, positions 3 and 4 are free.
        label.locked = locksApply && i < settings->locked.size() && settings->locked[i];
        list.push_back(label);
    }
    return list;
}

SharedImage *ConnectedComponentsTool::shownLabelFrame() const
{
    SharedImageSet *labelMap = currentLabelMap();
    if (!labelMap || labelMap->size() == 0)
        return nullptr;
    // The label map can have fewer frames than the focused position: with 1 frame and the focus on
    // 12, frame 0 is taken. The empty check above keeps size() - 1 from falling below zero.
    return labelMap->get(int(std::min<uint64_t>(focusedFrame(), uint64_t(labelMap->size() - 1))));
}

const SharedImage *ConnectedComponentsTool::shownImage() const
{
    return dataSet() && dataSet()->image() ? dataSet()->image()->get() : nullptr;
}

ConnectedComponentsTool::PageState ConnectedComponentsTool::pageState() const
{
    PageState state;
    const SharedImage *image = shownImage();
    state.severalSlices = image && image->descriptor().slices > 1;
    // A single slice with at least two rows counts as a 2D image, while a one-row image keeps the
    // voxel wording. A single 512 x 512 slice gives " pixel" for a minimum of 1 and " pixels" for
    // a minimum of 5.
    const bool flat = image && image->descriptor().slices < 2 && image->descriptor().height >= 2;
    state.sizeSuffix = flat ? QStringLiteral(" pixel") : QStringLiteral(" voxel");
    if (m_logic.settings().minimumComponentSize > 1)
        state.sizeSuffix += QLatin1Char('s');
    if (image) {
        const auto [number, unit]
            = Utils::volumeDisplay(std::size_t(m_logic.settings().minimumComponentSize.value()),
                                   image->descriptor(), image->matrix());
        state.minimumSizeVolume = number + QLatin1Char(' ') + unit;
    }
    state.acceptable = acceptable();
    state.analysisError = m_analysisError;
    return state;
}

void ConnectedComponentsTool::dataSetChanged()
{
    signalStateChanged();
}

void ConnectedComponentsTool::activate()
{
    if (dataSet() && dataSet()->image()) {
        m_activation.push_back(dataSet()->image()->selection().signalSelectionChanged.connect(
            this, [this] { restartMaybe(); }));
        if (DataSet::PixelwiseData *layer = dataSet()->pixelwise())
            m_activation.push_back(
                layer->signalDataTimestampChanged.connect(this, [this](uint64_t) {
                    // accept() raises the timestamp itself. Reacting to that would drop the
                    // components and start a new analysis in the middle of writing back.
                    if (!m_accepting)
                        restartMaybe();
                }));
    }
    if (project())
        m_layerConnection = project()->signalActivePixelwiseChanged.connect(
            this, [this](const Project::PixelwiseLayer *) { signalStateChanged(); });
    // The tool is put into the idle stage and shown that way before an auto-start may move it on.
    // In the other order backToIdle() would drop the analysis just started.
    m_logic.recordLimits();
    m_logic.backToIdle();
    showStage();
    signalStateChanged();
    if (m_logic.settings().autoStart)
        startAnalysis();
}

void ConnectedComponentsTool::deactivate()
{
    // Both mouse modes are switched off before the logic drops the components. The connections are
    // cut after that, so that a change of frame or label map cannot start an analysis in an
    // inactive tool.
    m_input.setSplitting(false);
    m_input.setAssigning(false);
    signalHoverClosed();
    m_logic.backToIdle();
    for (const auto &c : m_activation)
        c->disconnect();
    m_activation.clear();
    if (m_layerConnection) {
        m_layerConnection->disconnect();
        m_layerConnection.reset();
    }
    // For an inactive tool showStage() works as in the idle stage, so this takes the components
    // out of the views and puts the label map back.
    showStage();
}

void ConnectedComponentsTool::restartMaybe()
{
    // The components belong to the frame and label map they were made from, so they are dropped
    // even when auto-start is off and no new analysis follows.
    m_logic.backToIdle();
    if (m_logic.settings().autoStart)
        startAnalysis();
}

bool ConnectedComponentsTool::input(const ToolInput &in)
{
    if (in.isMouse()) {
        const bool buttonEvent = in.type == ToolInput::Type::Press
                                 || in.type == ToolInput::Type::Move
                                 || in.type == ToolInput::Type::Release;
        const bool shown
            = std::find(m_installedIn.begin(), m_installedIn.end(), InteractiveViewAdapter(in.view))
              != m_installedIn.end();
        // The tests come first so that the GL view is dereferenced only for a button event in a
        // view that shows the components. Any held button besides the left one is passed on as
        // other input.
        return buttonEvent && shown
               && viewCallback(in.leftHeld(), (in.buttons & ~GUI::InputEvent::Left) != 0, in.world,
                               *in.glView());
    }
    if (in.type != ToolInput::Type::KeyPress)
        return false;
    // A held key would otherwise toggle a mode, or start and cancel an analysis, over and over.
    if (in.autoRepeat)
        return false;
    const bool assigning = m_logic.stage() == ConnectedComponentsLogic::Stage::Assigning;
    switch (in.key) {
    case Qt::Key_T:
        if (m_logic.awaitedAnalysis())
            cancelAnalysis();
        else
            startAnalysis();
        return true;
    case Qt::Key_A:
        // A, S and E return true even when they do nothing, so outside the assigning stage they
        // still count as handled.
        if (assigning)
            m_input.setAssigning(!m_input.assigning());
        return true;
    case Qt::Key_S:
        if (assigning)
            m_input.setSplitting(!m_input.splitting());
        return true;
    case Qt::Key_E:
        if (acceptable())
            accept();
        return true;
    default:
        // Every other key, the number keys included, is passed on.
        return false;
    }
}

void ConnectedComponentsTool::startAnalysis()
{
    using Stage = ConnectedComponentsLogic::Stage;
    if (m_logic.stage() == Stage::Analyzing)
        return;  // one analysis at a time
    const SharedImage *frame = shownLabelFrame();
    // A frame is demanded only when idle; from the assigning stage the run goes over the
    // components already there.
    if (m_logic.stage() == Stage::Idle && !frame)
        return;  // nothing loaded to analyse
    const auto started = m_logic.startAnalysis(frame);
    // A successful start clears the message of an earlier failure. Failures during the run come
    // later, through signalAnalysisFailed.
    m_analysisError = started ? QString() : QString::fromStdString(started.error().message);
    signalStateChanged();
}

void ConnectedComponentsTool::cancelAnalysis()
{
    m_logic.cancelAnalysis();
    signalStateChanged();
}

void ConnectedComponentsTool::useCurrentLabels()
{
    const SharedImage *frame = shownLabelFrame();
    if (!frame)
        return;
    const auto done = m_logic.initFromLabels(*frame);
    m_analysisError.clear();
    // After a failure the logic goes back to idle, so components from before the call are gone
    // too. A refusal is raised as a message to the user; any other error is kept for the page.
    if (!done) {
        m_logic.backToIdle();
        if (done.error().code == Error::Code::Refused)
            signalError(QStringLiteral("Too many components"),
                        QString::fromStdString(done.error().message));
        else
            m_analysisError = QString::fromStdString(done.error().message);
    }
    signalStateChanged();
}

void ConnectedComponentsTool::reset()
{
    m_analysisError.clear();
    m_logic.backToIdle();
    signalStateChanged();
}

bool ConnectedComponentsTool::acceptable() const
{
    // A count of zero is not enough by itself, since it could also hold when there are no
    // components at all; the stage rules that out.
    return m_logic.stage() == ConnectedComponentsLogic::Stage::Assigning
           && m_logic.installed().unassignedCount() == 0;
}

void ConnectedComponentsTool::accept()
{
    if (m_logic.stage() != ConnectedComponentsLogic::Stage::Assigning || !dataSet())
        return;
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    SharedImage *frame = shownLabelFrame();
    if (!layer || !frame)
        return;
    // On a refusal the method returns before the timestamp, the undo level and the stage are
    // touched, so the user is still assigning.
    if (!m_logic.installed().accept(*frame)) {
        signalError(QStringLiteral("Connected Components"),
                    QStringLiteral("The components no longer fit the label map; nothing was "
                                   "written."));
        return;
    }
    const uint64_t shown = focusedFrame();
    redraw();
    // Raising the timestamp tells the label map's listeners, this tool among them. The flag makes
    // the handler connected in activate() skip this one change, which relies on the handler
    // running within the call.
    m_accepting = true;
    layer->incrementDataTimestamp();
    m_accepting = false;
    layer->refreshFlagsByHistogram(int(shown));
    shared().undo.recordUndoLevel("Connected components assignment", {std::size_t(shown)});
    // Leaving the assigning stage comes last, as the components were needed for the write. Through
    // signalStageChanged and showStage() the views then return to the label map.
    m_logic.backToIdle();
}

void ConnectedComponentsTool::setUnassignedTo(int choice)
{
    // Choices are shifted by one because 0 stands for the previous labels: choice 3 is position 2
    // in the label list. Without a shown frame, choice 0 assigns nothing.
    if (choice >= 1) {
        m_logic.installed().setUnassignedTo(uint8_t(choice - 1));
    } else if (const SharedImage *frame = shownLabelFrame()) {
        m_logic.installed().setUnassignedToPreviousLabel(*frame);
    }
    signalStateChanged();
}

std::vector<ConnectedComponentsTool::SliceViewEntry> ConnectedComponentsTool::sliceViews() const
{
    std::vector<SliceViewEntry> entries;
    const std::optional<ViewGroupAdapter> group = display().viewGroup(0);
    if (!group)
        return entries;
    for (const InteractiveViewAdapter &adapter : group->mprViews()) {
        const auto *view = dynamic_cast<const GUI::SliceView *>(adapter.view());
        if (!view)
            continue;
        static const char *const names[] = {"Axial View", "Sagittal View", "Coronal View"};
        const Slice::AnatomicalPlane plane = view->glSliceView().anatomicalPlane();
        // The plane's value indexes the name table, so a value outside the three planes has to be
        // skipped before the lookup.
        if (plane < Slice::Axial || plane > Slice::Coronal)
            continue;
        SliceViewEntry entry;
        entry.text = QString::fromLatin1(names[plane]);
        entry.color = planeColor(plane);
        entry.id = reinterpret_cast<unsigned long>(view);
        entries.push_back(entry);
    }
    return entries;
}

void ConnectedComponentsTool::splitAlong(unsigned long viewId)
{
    const GUI::SliceView *chosen = nullptr;
    // The identity is only compared with the views now in group 0 and never turned back into a
    // pointer, so an unknown one ends in the error message below.
    if (const std::optional<ViewGroupAdapter> group = display().viewGroup(0))
        for (const InteractiveViewAdapter &adapter : group->mprViews())
            if (reinterpret_cast<unsigned long>(adapter.view()) == viewId)
                chosen = dynamic_cast<const GUI::SliceView *>(adapter.view());
    if (!chosen) {
        signalError(QStringLiteral("Internal error"),
                    QStringLiteral("Could not map the combobox selection to a view"));
        return;
    }
    const Slice &slice = chosen->glSliceView().slice().slice();
    const Eigen::Vector3d normal = slice.normal();
    QVX_LOG_INFO("", "Splitting along slice view with normal: {} {} {}", normal.x(), normal.y(),
                 normal.z());
    // The cutting plane is given by the slice's normal and its centre as a point on it. An empty
    // message means there is nothing to warn about.
    const std::string message = m_logic.installed().splitAlongPlane(normal, slice.center());
    if (!message.empty())
        signalError(QStringLiteral("Warning"), QString::fromStdString(message));
    signalStateChanged();
}

bool ConnectedComponentsTool::viewCallback(bool primaryHeld, bool otherInput,
                                           const Eigen::Vector3d &world, const GlView &view)
{
    const std::optional<double> component
        = Seg::getValueAt(m_logic.installed().componentImage(), world);
    // m_input decides what the event means; the rest of the method carries out its response on the
    // popup, the outline and the menu, and reports whether the event was used.
    const ComponentsViewInput::Response response
        = m_input.handle(primaryHeld, otherInput, world, component);
    switch (response.popup) {
    case ComponentsViewInput::Response::Popup::Show:
        signalHoverShown(response.hover);
        break;
    case ComponentsViewInput::Response::Popup::Close:
        signalHoverClosed();
        break;
    case ComponentsViewInput::Response::Popup::Keep:
        break;
    }
    using Outline = ComponentsViewInput::Response::Outline;
    switch (response.outline) {
    case Outline::Begin:
        // The line is added only to the view the drawing began in; the later Extend steps just
        // replace its points.
        const_cast<GlView &>(view).addObject(&m_splitLine);
        m_splitLine.setPoints(m_input.outline());
        break;
    case Outline::Extend:
        m_splitLine.setPoints(m_input.outline());
        break;
    case Outline::Finish:
        // The outline is finished first. Then the line leaves the view and is emptied, so that
        // nothing of it is left when the next one begins.
        m_input.finishOutline(view);
        const_cast<GlView &>(view).removeObject(&m_splitLine);
        m_splitLine.setPoints({});
        signalStateChanged();
        break;
    case Outline::None:
        break;
    }
    if (response.outline != Outline::None)
        redraw();
    if (response.menuFor)
        signalMenuRequested(*response.menuFor);
    return response.consumed;
}

void ConnectedComponentsTool::showStage()
{
    using Stage = ConnectedComponentsLogic::Stage;
    const Stage stage = active() ? m_logic.stage() : Stage::Idle;
    // Take the components out of every view they were put into.
    for (const InteractiveViewAdapter &view : m_installedIn) {
        view.removeObject(&m_outlines);
    }
    // Refilled below in the assigning stage only. In the other stages it stays empty, and input()
    // then ignores the mouse.
    m_installedIn.clear();
    m_outlines.setLabelMap(stage == Stage::Assigning ? m_logic.installed().componentImage().get()
                                                     : nullptr);
    SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (image) {
        for (const InteractiveViewAdapter &view : display().dataViews(image, 0)) {
            // The image comes first in every stage. The label map joins it when idle and the
            // component image when assigning; during an analysis the image stands alone.
            std::vector<SharedImageSet *> data{image};
            if (GUI::View *v = view.view()) {
                // Other outlines would lie over the components or over the image being analysed,
                // so they show only when idle. The tool's own renderer is left out, as it is
                // handled below.
                for (GlObject *object : v->glView().objects())
                    if (object != &m_outlines && dynamic_cast<GlIsolineRenderer *>(object))
                        object->setVisible(stage == Stage::Idle);
            }
            if (stage == Stage::Idle) {
                if (SharedImageSet *labelMap = currentLabelMap())
                    data.push_back(labelMap);
            } else if (stage == Stage::Assigning) {
                // The components at the label maps' opacity, as label maps are shown: opaque,
                // their outlines (drawn in the same colours) would not stand out.
                const DisplayOptions2d *labelOptions
                    = currentLabelMap() ? currentLabelMap()->components().get<DisplayOptions2d>()
                                        : nullptr;
                // The opacity is set anew on each pass, so it follows the current label map.
                // Without display options there, the shared 2D opacity is used.
                m_logic.installed()
                    .componentImage()
                    .components()
                    .getOrCreate<DisplayOptions2d>()
                    ->setAlpha(labelOptions ? labelOptions->alpha()
                                            : shared().labelMap.globalOpacity2D);
                data.push_back(&m_logic.installed().componentImage());
                m_outlines.setVisible(true);
                view.addObject(&m_outlines);
                m_installedIn.push_back(view);
            }
            view.setVisibleData(std::move(data));
        }
    }
    display().update();
}

void ConnectedComponentsTool::redraw() const
{
    display().update();
}

}  // namespace Quarvex
