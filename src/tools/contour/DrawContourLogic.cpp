/*
 * Turns keys, mouse events and setting changes into edits of one picked contour, and keeps label
 * map, table and views in step with it. A new contour from draw() or a stored one from
 * retrieveContour() is picked in the store and handed to the drawing part; manipulator events then
 * copy its points back and fill the undo list. Connections and hover views exist only between
 * activate() and deactivate(). Changing the kind while a contour is picked edits that contour, so
 * code that only wants to show settings unpicks it first.
 */
#include "tools/contour/DrawContourLogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/FrameInfoDataComponent.h"
#include "project/Project.h"
#include "tools/contour/ContourRaster.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/GlContourShapes.h>
#include <Quarvex/Views/Isolines.h>

#include <algorithm>

namespace Quarvex {

namespace {

const char *const kCategory = "DrawContourAction";
QColor qColor(const Eigen::Vector4d &c)
{
    // QColor::fromRgbF() expects components from 0 to 1, so a 1.2 is taken as 1.0. The fourth
    // component is ignored and the colour is opaque.
    return QColor::fromRgbF(std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0),
                            std::clamp(c[2], 0.0, 1.0), 1.0);
}

}  // namespace

const ToolIdentity &DrawContourLogic::identity()
{
    static const ToolIdentity row{"Draw Contour",
                                  "Draw structures using splines",
                                  "annotation.html#draw-contour",
                                  "DrawContourAction.png",
                                  50,
                                  11,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

// The index image must exist before the store and the drawing part, which are both given a
// reference to it. Members are initialized in the order the class declares them, not in the order
// of this list.
DrawContourLogic::DrawContourLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_instanceImage(std::make_unique<Contouring::InstanceImage>(nullptr))
    , m_store(context, *m_instanceImage)
    , m_kinds(kind)
    , m_table(m_store)
    , m_drawing(context, m_store, m_table, *m_instanceImage,
                {m_kinds, refine, refineSize, radius, adaptiveness}, *this)
    , m_propagation(m_store, m_table, direction, propagationScope, showInformation, runPropagation)
{
    // Without a picked contour, a new kind is left as a plain setting. With one, the kind is
    // applied to that contour at once.
    kind.signalValueChanged.connect(this, [this] {
        Seg::Contour *contour = m_store.selectedContour();
        if (!contour || kind.value() < 0)
            return;
        if (Seg::Contour::stringToType(m_kinds.current().toStdString())
            == Seg::Contour::Type::ClosedLoop) {
            // A loop is drawn from scratch: the contour in progress is settled first.
            if (m_drawing.placing()) {
                // A contour whose points are still being placed is removed, while one past placing
                // is only finished. Either way draw() then begins a new contour.
                m_drawing.finish(false);
                m_drawing.removeContour();
            } else {
                m_drawing.finish(true);
            }
            draw();
            return;
        }
        if (!m_drawing.updateContour(*contour))
            QVX_LOG_WARN(kCategory, "An issue with the update of the contour");
        m_drawing.updatePreview();
        m_drawing.refreshPreview();
    });
    // A value of 120 is set back to 99. The range test ends the recursion, as a nested call finds
    // 99 in range and sets nothing.
    divisionSlider.signalValueChanged.connect(this, [this] {
        if (divisionSlider.value() < 0 || divisionSlider.value() > 99)
            divisionSlider.setValue(std::clamp(divisionSlider.value(), 0, 99));
    });
}

DrawContourLogic::~DrawContourLogic()
{
    // The views and the shared state are touched only while this tool holds something in them.
    if (m_activated)
        deactivate();
    m_instanceImage.reset();
}

// --- Settings and compatibility ---------------------------------------------------------------

void DrawContourLogic::configure(const Properties *p)
{
    if (!p)
        return;
    // The same five parameters as in configuration(). One added to only one of the two lists would
    // be saved but not restored, or looked for but not saved.
    for (ParameterBase *param : std::initializer_list<ParameterBase *>{&kind, &refine, &refineSize,
                                                                       &radius, &adaptiveness})
        param->readFrom(*p);
}

void DrawContourLogic::configuration(Properties *p) const
{
    if (!p)
        return;
    for (const ParameterBase *param : std::initializer_list<const ParameterBase *>{
             &kind, &refine, &refineSize, &radius, &adaptiveness})
        param->writeTo(*p);
}

// --- Small helpers ------------------------------------------------------------------------------

void DrawContourLogic::info(const QString &title, const QString &text) const
{
    // The text is logged in any case; the callback is optional.
    QVX_LOG_INFO(kCategory, "{}", text.toStdString());
    if (showInformation)
        showInformation(title, text);
}

void DrawContourLogic::repaint() const
{
    display().update();
}

// --- Lifecycle
// ------------------------------------------------------------------------------------

void DrawContourLogic::dataSetChanged()
{
    m_drawing.clearVolumeShapes();
    SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (!image) {
        m_instanceImage->dataSetChanged(nullptr, active());
        return;
    }
    SharedImageSet *labels = m_store.labelMap();
    if (!labels)
        return;
    labels->components().getOrCreate<Seg::ContoursStorageComponent>();
    const bool is3D = image->get(-1) && image->get(-1)->descriptor().dimension() == 3;
    // The store learns the image kind before the signal and the shape refresh below, so whatever
    // asks it from there on gets the answer for the new image.
    m_store.setImageKind(image->size() > 1, is3D);
    generationFrames.setSize(image->size());
    clearFrames.setSize(image->size());
    // The index image finds the contour under the mouse, which is done in 2D only. For a volume it
    // is detached with a null data set, matching the early exit in onMouseMoved().
    if (!is3D)
        m_instanceImage->dataSetChanged(dataSet(), active());
    else
        m_instanceImage->dataSetChanged(nullptr, false);
    signalDataSetShown.emitSignal();
    if (active())
        m_drawing.refreshVolumeShapes();
}

void DrawContourLogic::activate()
{
    // Tells the destructor that there is something to take back through deactivate().
    m_activated = true;
    if (context().sharedState) {
        // The first match wins: a manual contour, then a propagated frame, then an empty frame
        // that counts as annotated or one with data. A frame with both a manual contour and
        // propagated pixels thus gets the contour colour. The function captures this tool, so
        // deactivate() has to reset it.
        shared().frameMarker = [this](int f) -> std::pair<bool, QColor> {
            const Seg::ContoursStorageComponent *storage = m_store.contours();
            if (storage && storage->hasContours(f, Seg::Contour::Manual))
                return {true, shared().contourFrameColor};
            SharedImageSet *labels = m_store.labelMap();
            const auto *frames
                = labels ? labels->components().get<FrameInfoDataComponent>() : nullptr;
            if (frames && frames->hasTypeAtFrame(uint64_t(f), FrameInfoDataComponent::Propagated))
                return {true, shared().typedFrameColor};
            if (!dataSet() || !dataSet()->hasData(std::size_t(f))) {
                if (dataSet() && dataSet()->descriptor().isConsideredAnnotated(std::size_t(f)))
                    return {true, shared().emptyAnnotatedFrameColor};
                return {false, QColor()};
            }
            return {true, shared().filledFrameColor};
        };
    }
    // Done before the kinds are offered: should that change the kind, its handler finds no contour
    // to edit.
    m_store.unpick();
    if (!m_store.is3D())
        m_instanceImage->activate();
    m_kinds.offer(m_store.is3D());
    if (dataSet() && dataSet()->image()) {
        generationFrames.setSize(dataSet()->image()->size());
        clearFrames.setSize(dataSet()->image()->size());
    }
    m_drawing.setFrame(m_store.focusFrame());
    m_table.refresh();
    if (dataSet() && dataSet()->image()) {
        Quarvex::Selection &selection = dataSet()->image()->selection();
        // These connections are collected so that deactivate() can break them; frame and label
        // changes are followed only while the tool is active.
        m_activeConnections.push_back(
            selection.signalSelectionChanged.connect(this, [this] { frameChanged(); }));
        if (context().sharedState)
            m_activeConnections.push_back(
                shared().labelMap.changed.connect(this, [this] { labelsChanged(); }));
        if (SharedImageSet *labels = m_store.labelMap())
            m_activeConnections.push_back(
                labels->components().getOrCreate<LabelDataComponent>()->signalLabelsChanged.connect(
                    this, [this] { m_drawing.updatePreviewColor(); }));
    }
    m_drawing.refreshVolumeShapes();
    installHover(true);
    repaint();
}

// Settles the contour first, while hover views, connections and index image are still in place,
// and takes these down afterwards.
void DrawContourLogic::deactivate()
{
    m_activated = false;
    if (context().sharedState)
        shared().frameMarker = nullptr;
    m_drawing.finish(true);
    installHover(false);
    m_drawing.end();
    clearSelection();
    // The connections are bound to the tool, which outlives its activation. Left connected, they
    // would be joined by a second set at the next activate(), and each handler would run twice.
    for (const std::shared_ptr<SignalConnection> &c : m_activeConnections)
        c->disconnect();
    m_activeConnections.clear();
    m_instanceImage->deactivate();
    m_store.undos().clear();
    if (showHover)
        showHover({}, std::nullopt);
}

void DrawContourLogic::clearSelection()
{
    m_store.unpick();
    m_table.refresh();
}

// Finishes the picked contour when the shown frame changes. The pick is dropped unless the contour
// lies on the new frame, which is the case when retrieveContour() picks a contour first and then
// moves the focus to it.
void DrawContourLogic::frameChanged()
{
    m_drawing.refreshVolumeShapes();
    Seg::Contour *contour = m_store.selectedContour();
    if (!contour) {
        m_drawing.setFrame(m_store.focusFrame());
        m_table.refresh();
        return;
    }
    // Read before finish(), after which the pick may be gone.
    const int contourFrame = m_store.picked()->frame;
    if (!m_store.is3D())
        m_instanceImage->requestUpdate({contourFrame});
    m_drawing.finish(true);
    if (contourFrame != m_store.focusFrame())
        m_store.unpick();
    m_drawing.setFrame(m_store.focusFrame());
    m_table.refresh();
}

void DrawContourLogic::labelsChanged()
{
    m_drawing.updatePreviewColor();
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    if (!label)
        return;
    // The picked contour follows the active label, so choosing another label while editing
    // relabels the contour. syncContourToSettings() relies on this order and makes the contour's
    // own label active before it sends the signal.
    if (Seg::Contour *contour = m_store.selectedContour())
        contour->label = label->value;
    if (m_table.viewOnlyActiveLabel.value())
        m_table.refresh();
}

void DrawContourLogic::waitForInstanceImage()
{
    m_instanceImage->waitUntilComplete();
}

// --- Views ------------------------------------------------------------------------------------

void DrawContourLogic::installHover(bool install)
{
    // Starts from an empty list, so a call with false leaves no hover views and input() ignores
    // the mouse outside the drawing itself.
    m_hoverViews.clear();
    if (install && dataSet() && dataSet()->image())
        for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image()))
            m_hoverViews.push_back(view.view());
    repaint();
}

// --- Drawing ----------------------------------------------------------------------------------

void DrawContourLogic::draw()
{
    // The previous contour is settled while it is still the picked one; the pick moves to the new
    // contour further down.
    m_drawing.finish(true);
    SharedImageSet *labels = m_store.labelMap();
    if (!labels || !dataSet()->image())
        return;
    auto *storage = labels->components().getOrCreate<Seg::ContoursStorageComponent>();
    Seg::Contour contour;
    contour.creationMode = Seg::Contour::Manual;
    m_drawing.setFrame(m_store.focusFrame());
    contour.frame = m_drawing.frame();
    // The contour is filled in as a local value before it is stored, so a failure, such as a
    // missing active label, adds nothing to the storage and picks nothing.
    if (!m_drawing.updateContour(contour)) {
        const QString text
            = QStringLiteral("Cannot create a contour. Have you selected an active label?");
        QVX_LOG_ERROR(kCategory, "{}", text.toStdString());
        if (showError)
            showError(QStringLiteral("Add contour"), text);
        return;
    }
    const int index = storage->add(contour);
    m_store.pick(m_drawing.frame(), index);
    m_table.refresh();
    // An empty point list lets the user place the points; reEdit() and retrieveContour() pass the
    // stored points instead.
    m_drawing.start({});
}

void DrawContourLogic::onManipulatorEvent(Manipulator *manipulator, void *code)
{
    Manipulator *drawn = m_drawing.manipulator();
    if (!drawn || !code || manipulator != drawn)
        return;
    // Each change of the shape being drawn (a point placed, the rubber band, a drag) shows at
    // once: while points are placed nothing else asks the views to draw again.
    repaint();
    const unsigned event = *static_cast<unsigned *>(code);
    // These events leave the stored points and the undo list alone. They only bring the preview up
    // to date once no interaction is running.
    if (event == Manipulator::InteractionStarted || event == Manipulator::InteractionEnded
        || event >= Manipulator::Hover) {
        if (drawn->interactionMode() == PointBasedAnnotationManipulator::None)
            m_drawing.updatePreview();
        return;
    }
    Seg::Contour *contour = m_store.selectedContour();
    if (!contour)
        return;
    GlLine *shape = m_drawing.activeAnnotation();
    if (event == Manipulator::Completed) {
        // A completed loop is turned into a closed spline: its internal points become the
        // contour's points, and reEdit() starts the drawing again from them. The smart spline
        // below goes the same way with its ordinary points. Both branches return at once, as
        // reEdit() may have replaced the manipulator and the shape held here.
        if (auto *loop = dynamic_cast<GlLoop *>(shape)) {
            contour->type = Seg::Contour::Type::ClosedSpline;
            contour->points = loop->internalPoints();
            reEdit();
            m_drawing.accept();
            kind.setValue(2);
            return;
        }
        if (dynamic_cast<GlSmartSpline *>(shape)) {
            contour->type = Seg::Contour::Type::ClosedSpline;
            contour->points = shape->points();
            reEdit();
            m_drawing.accept();
            kind.setValue(3);
            return;
        }
    }
    contour->points = shape->points();
    // Each change stores a full copy of the contour, together with whether points were still being
    // placed, so that undo can tell both states apart.
    m_store.undos().push(
        {*contour, drawn->interactionMode() == PointBasedAnnotationManipulator::Placing});
    // Editing a generated contour by hand makes it a manual one. The table is rebuilt only on this
    // switch, since moving points changes none of its cells.
    if (contour->creationMode != Seg::Contour::Manual) {
        contour->creationMode = Seg::Contour::Manual;
        m_table.refresh();
    }
    if (drawn->interactionMode() == PointBasedAnnotationManipulator::None)
        m_drawing.updatePreview();
}

// Restarts the drawing from the points now stored in the picked contour. The pick is kept across
// finish(), which may drop it, because everything after that works on the picked contour.
void DrawContourLogic::reEdit()
{
    const std::optional<ContourStore::Picked> keep = m_store.picked();
    m_drawing.finish(true);
    if (keep)
        m_store.pick(keep->frame, keep->index);
    else
        m_store.unpick();
    Seg::Contour *contour = m_store.selectedContour();
    if (!contour)
        return;
    syncContourToSettings();
    // The old pixels have to go before editing starts; otherwise they would stay in the label map
    // wherever the changed shape no longer covers them.
    m_store.clearPixels({*contour}, m_drawing.frame());
    m_drawing.start(contour->points);
    m_drawing.updatePreview();
}

// Returns true when the event is used up. The first flag is the held left button, the second any
// other button; with another button held, the popup just closes.
bool DrawContourLogic::onMouseMoved(bool button, bool other, const Eigen::Vector3d &world)
{
    auto closePopup = [this] {
        if (showHover)
            showHover({}, std::nullopt);
        // Gives false so that a caller can close the popup and pass the event on in one statement.
        return false;
    };
    SharedImageSet *labels = m_store.labelMap();
    Seg::ContoursStorageComponent *storage = m_store.contours();
    const int frame = m_drawing.frame();
    if (!dataSet() || !labels || m_store.is3D() || other || !storage || !storage->hasContours(frame)
        || !labels->get(-1))
        return closePopup();
    const std::optional<double> value = Seg::getValueAt(*labels->get(-1), world);
    if (!value)
        return closePopup();
    // Clicking the background accepts the contour being edited.
    if (*value == 0 && button) {
        m_drawing.accept();
        closePopup();
        return true;
    }
    const std::optional<Eigen::Vector3i> pixel
        = Seg::getPixelCoordinatesAt(*labels->get(-1), world);
    int index = m_instanceImage->getContourAt(frame, pixel->x(), pixel->y(), pixel->z());
    if (index == Contouring::InstanceImage::NoContour)
        return closePopup();
    const std::vector<Seg::Contour> &list = storage->contours(frame);
    // A negative index means the index image has no answer yet, so the pixel's label value has to
    // identify the contour. That works only if one contour of the frame carries the label. With
    // five project labels and contours labelled 1, 2 and 2, a pixel of value 1 gives index 0,
    // while a pixel of value 2 shows the loading text and leaves a click unused.
    if (index < 0) {
        if (index == Contouring::InstanceImage::NotInitialized)
            QVX_LOG_DEBUG(kCategory, "Invalid dataset for the contour instance hovering");
        else if (index == Contouring::InstanceImage::Pending)
            QVX_LOG_DEBUG(kCategory, "Invalid frame for the contour instance hovering");
        const auto carrying = std::count_if(list.begin(), list.end(), [&](const Seg::Contour &c) {
            return c.label == int(*value);
        });
        const std::size_t labelCount
            = project() && project()->pixelwise() ? project()->pixelwise()->types().size() : 0;
        if (list.size() > labelCount || carrying >= 2) {
            if (showHover)
                showHover(QStringLiteral("Loading information..."), std::nullopt);
            return false;
        }
        if (carrying == 0)
            return closePopup();
        index = int(std::find_if(list.begin(), list.end(),
                                 [&](const Seg::Contour &c) { return c.label == int(*value); })
                    - list.begin());
    }
    if (button) {
        // The index image is updated separately from the list, so an index from it is checked
        // against the list's size here and below.
        if (index < int(list.size()))
            retrieveContour(m_store.focusFrame(), index);
        closePopup();
        return true;
    }
    const Project::PixelwiseLabelType *label
        = index < int(list.size()) ? m_store.labelOfValue(list[std::size_t(index)].label) : nullptr;
    if (!label)
        return closePopup();
    if (showHover)
        showHover(QString::fromStdString(list[std::size_t(index)].name), qColor(label->color));
    return false;
}

// Offers an event to the drawing first, then to the hover, the tool's own keys and finally the
// label keys. A result of true means the event is used up.
bool DrawContourLogic::input(const ToolInput &in)
{
    if (in.isMouse()) {
        // The drawing sits in front of the hover, as it was installed after it.
        if (m_drawing.input(in))
            return true;
        const bool buttonEvent = in.type == ToolInput::Type::Press
                                 || in.type == ToolInput::Type::Move
                                 || in.type == ToolInput::Type::Release;
        const bool hovered
            = std::find(m_hoverViews.begin(), m_hoverViews.end(), in.view) != m_hoverViews.end();
        return buttonEvent && hovered
               && onMouseMoved(in.leftHeld(), (in.buttons & ~GUI::InputEvent::Left) != 0, in.world);
    }
    // Using up the wheel keeps the shown frame in place while points are being placed; a frame
    // change would run frameChanged() and finish the half-placed contour.
    if (in.type == ToolInput::Type::Wheel) {
        if (!m_store.is3D() && m_drawing.placing()) {
            info(QStringLiteral("Draw contour"),
                 QStringLiteral("Please finish drawing the contour before moving to another "
                                "frame. Right-click to complete the drawing action or press Del "
                                "to delete the contour."));
            return true;
        }
        return false;
    }
    if (in.type != ToolInput::Type::KeyPress && in.type != ToolInput::Type::KeyRelease)
        return false;
    // Leaves out auto-repeat, so holding Space starts one contour and not one per repeat. Releases
    // and repeats of these keys are still used up.
    const bool press = in.type == ToolInput::Type::KeyPress && !in.autoRepeat;
    // The modifiers are compared for equality below, so an extra keypad flag would make Ctrl+Z
    // fail to match.
    const Qt::KeyboardModifiers modifiers = in.keyboardModifiers & ~Qt::KeypadModifier;
    switch (in.key) {
    case Qt::Key_F:
    case Qt::Key_B:
    case Qt::Key_G:
        // The press, every auto-repeat and the release each propagate again from the shown
        // frame. A window system that repeats a held key as a release and a press marks both
        // as repeats: the pair is one repeat, and only the final release counts.
        if (in.type == ToolInput::Type::KeyPress || !in.autoRepeat) {
            operation.setValue(Propagate);
            direction.setValue(in.key == Qt::Key_F ? 0 : in.key == Qt::Key_B ? 1 : 2);
            propagateContours();
        }
        return true;
    case Qt::Key_Space:
        if (press)
            draw();
        return true;
    case Qt::Key_Delete:
        if (press)
            m_drawing.discard();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (press)
            m_drawing.accept();
        return true;
    default:
        break;
    }
    const bool ctrlY = VindraSettings().redoWithCtrlY.value();
    // Without a picked contour the key is passed on. Auto-repeat counts here, so holding the keys
    // steps back again and again.
    if (in.key == Qt::Key_Z && modifiers == Qt::ControlModifier) {
        if (!m_store.selectedContour())
            return false;
        if (in.type == ToolInput::Type::KeyPress)
            m_drawing.undo();
        return true;
    }
    // The setting selects one of the two redo shortcuts; the other falls through to the label
    // keys.
    if ((in.key == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && !ctrlY)
        || (in.key == Qt::Key_Y && modifiers == Qt::ControlModifier && ctrlY)) {
        if (in.type != ToolInput::Type::KeyPress)
            return false;
        return m_drawing.redo();
    }
    if (in.type == ToolInput::Type::KeyPress && context().sharedState) {
        AnnotationActionSharedState::LabelMapSettings::KeyOptions options;
        options.showLock = true;
        options.allowSelection = true;
        options.hideBackground = true;
        return shared().labelMap.labelKey(options, in.nativeScanCode, in.keyboardModifiers,
                                          in.autoRepeat);
    }
    return false;
}

// --- Picking ----------------------------------------------------------------------------------

void DrawContourLogic::retrieveContour(int f, int index)
{
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (!storage || index < 0 || index >= storage->size(f))
        return;
    Seg::Contour *picked = &storage->contours(f)[std::size_t(index)];
    // A copy, because finishing the current contour can remove an entry from the same list, which
    // shifts the indices and leaves the pointer above unusable.
    Seg::Contour wanted = *picked;
    if (m_drawing.drawing()) {
        // A contour with fewer than three points is expected to disappear when finished. If that
        // was index 0 and the wanted contour index 2, the wanted one is now at 1 and is found by
        // comparing contents.
        const bool removes
            = m_store.selectedContour() && m_store.selectedContour()->points.size() < 3;
        m_drawing.finish(true);
        if (removes) {
            // Indices of the frame may have moved: find the contour again.
            const std::vector<Seg::Contour> &list = storage->contours(f);
            const auto it = std::find(list.begin(), list.end(), wanted);
            // The wanted contour was itself the one removed, so there is nothing left to pick.
            if (it == list.end()) {
                m_table.refresh();
                return;
            }
            index = int(it - list.begin());
        }
    }
    m_store.pick(f, index);
    if (f != m_store.focusFrame() && dataSet()->image()) {
        // Image and label map have separate selections, which have to show the same frame.
        dataSet()->image()->selection().setFocus(f);
        if (SharedImageSet *labels = m_store.labelMap())
            labels->selection().setFocus(f);
        // Moving the focus can run frameChanged(), whose finish() may drop the pick, so it is set
        // once more.
        m_store.pick(f, index);
    }
    m_drawing.setFrame(f);
    // Done before the drawing starts, so that it begins with this contour's kind and sizes and not
    // those of the previous one.
    syncContourToSettings();
    Seg::Contour *contour = m_store.selectedContour();
    if (!contour)
        return;
    m_store.clearPixels({*contour}, m_drawing.frame());
    m_drawing.start(contour->points);
    m_drawing.updatePreview();
    m_table.refresh();
}

void DrawContourLogic::syncContourToSettings()
{
    Seg::Contour *contour = m_store.selectedContour();
    if (!contour) {
        QVX_LOG_DEBUG(kCategory, "No active contour, syncing does not do anything");
        return;
    }
    // A copy, since the label signal below runs labelsChanged(), which writes to the stored
    // contour.
    const Seg::Contour shown = *contour;
    if (context().sharedState && project() && project()->pixelwise()) {
        const auto &types = project()->pixelwise()->types();
        const Project::PixelwiseLabelType *before = m_store.activeLabel();
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i].value == shown.label) {
                // Set before the signal is sent: labelsChanged() copies the active label into the
                // picked contour, which would otherwise get the previous label.
                shared().labelMap.active = {uint64_t(i)};
                if (!before || before->value != shown.label)
                    shared().labelMap.changed.emitSignal();
            }
    }
    // The stored parameters show the contour's without writing them back to it.
    const std::optional<ContourStore::Picked> keep = m_store.picked();
    m_store.unpick();
    // With the contour still picked, a change to the loop kind would finish or remove it and start
    // a new one.
    kind.setValue(m_kinds.indexOfType(shown.type));
    // The contour has one radius for two settings: an open contour's goes to radius, a closed
    // one's to refineSize. For closed contours its presence also switches refine on, so a radius
    // of 4 gives refineSize 4 with refine on, while no radius leaves refineSize as it was and
    // turns refine off.
    if (!shown.isClosed()) {
        if (shown.adaptiveness)
            adaptiveness.setValue(*shown.adaptiveness);
        if (shown.radius)
            radius.setValue(*shown.radius);
    } else {
        if (shown.radius)
            refineSize.setValue(*shown.radius);
        refine.setValue(shown.radius.has_value());
    }
    if (keep)
        m_store.pick(keep->frame, keep->index);
}

}  // namespace Quarvex
