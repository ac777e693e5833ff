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
const QString TYPE_POLYLINE = QStringLiteral("Closed PolyLine");
const QString TYPE_SPLINE = QStringLiteral("Closed Spline");
const QString TYPE_LOOP = QStringLiteral("Closed Loop");
const QString TYPE_SMART_SPLINE = QStringLiteral("Smart Spline");
const QString TYPE_OPEN_SPLINE = QStringLiteral("Open Spline");
const QString TYPE_OPEN_POLYLINE = QStringLiteral("Open Polyline");

QColor qColor(const Eigen::Vector4d &c)
{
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

DrawContourLogic::DrawContourLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_instanceImage(std::make_unique<Contouring::InstanceImage>(nullptr))
{
    for (Parameter<int> *p : {&refineSize, &radius, &adaptiveness})
        p->signalValueChanged.connect(this, [this] { parametersChanged(); });
    refine.signalValueChanged.connect(this, [this] {
        parametersChanged();
        if (m_contourClosed) {
            hidePreview();
            showPreview();
        }
    });
    kind.signalValueChanged.connect(this, [this] {
        Seg::Contour *contour = selectedContour();
        if (!contour || kind.value() < 0)
            return;
        if (Seg::Contour::stringToType(currentKind().toStdString())
            == Seg::Contour::Type::ClosedLoop) {
            // A loop is drawn from scratch: the contour in progress is settled first.
            if (m_manipulator
                && m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Placing) {
                finalizeDrawContour(false);
                removeContour();
            } else {
                finalizeDrawContour(true);
            }
            draw();
            return;
        }
        if (!updateContour(*contour))
            QVX_LOG_WARN(kCategory, "An issue with the update of the contour");
        updatePreview();
        hidePreview();
        showPreview();
    });
    for (Parameter<bool> *p : {&viewAllFrames, &viewManual, &viewAutomatic, &viewOnlyActiveLabel})
        p->signalValueChanged.connect(this, [this] { signalTableChanged.emitSignal(); });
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

SharedImageSet *DrawContourLogic::labelMap() const
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    return layer ? layer->labelMap() : nullptr;
}

Seg::ContoursStorageComponent *DrawContourLogic::contours() const
{
    SharedImageSet *set = labelMap();
    return set ? set->components().get<Seg::ContoursStorageComponent>() : nullptr;
}

int DrawContourLogic::focusFrame() const
{
    return dataSet() && dataSet()->image() ? std::max(0, dataSet()->image()->selection().focus())
                                           : 0;
}

const Project::PixelwiseLabelType *DrawContourLogic::activeLabel() const
{
    return context().sharedState ? shared().labelMap.activeLabel() : nullptr;
}

const Project::PixelwiseLabelType *DrawContourLogic::labelOfValue(int value) const
{
    if (!project() || !project()->pixelwise())
        return nullptr;
    for (const auto &t : project()->pixelwise()->types())
        if (t.value == value)
            return &t;
    return nullptr;
}

std::string DrawContourLogic::labelName(int value) const
{
    const Project::PixelwiseLabelType *label = labelOfValue(value);
    return label ? label->name.toStdString() : "Label " + std::to_string(value);
}

std::array<bool, 256> DrawContourLogic::lockedLabels() const
{
    return context().sharedState ? shared().labelMap.lockedLabels() : std::array<bool, 256>{};
}

void DrawContourLogic::info(const QString &title, const QString &text) const
{
    QVX_LOG_INFO(kCategory, "{}", text.toStdString());
    if (showInformation)
        showInformation(title, text);
}

Seg::Contour *DrawContourLogic::selectedContour() const
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!m_selected || !storage)
        return nullptr;
    std::vector<Seg::Contour> &list = storage->contours(m_selected->frame);
    if (m_selected->index < 0 || m_selected->index >= int(list.size()))
        return nullptr;
    return &list[std::size_t(m_selected->index)];
}

QString DrawContourLogic::currentKind() const
{
    const int i = kind.value();
    return i >= 0 && i < m_kinds.size() ? m_kinds[i] : QString();
}

bool DrawContourLogic::isContourClosed(const QString &kindName)
{
    return kindName != TYPE_OPEN_SPLINE && kindName != TYPE_OPEN_POLYLINE;
}

int DrawContourLogic::comboBoxIndexFromType(Seg::Contour::Type type) const
{
    const int n = m_kinds.size();
    int index = int(type);
    if (index > 5)
        return 0;
    if (index >= 4 && m_kinds.size() == 4)
        index -= 2;
    return std::min(index, n);
}

void DrawContourLogic::setKinds()
{
    m_kinds = QStringList{TYPE_POLYLINE, TYPE_SPLINE};
    if (!m_is3D)
        m_kinds << TYPE_LOOP << TYPE_SMART_SPLINE;
    m_kinds << TYPE_OPEN_SPLINE << TYPE_OPEN_POLYLINE;
    signalKindsChanged.emitSignal();
    kind.setValue(1);
}

void DrawContourLogic::repaint() const
{
    display().update();
}

// --- Lifecycle
// ------------------------------------------------------------------------------------

void DrawContourLogic::dataSetChanged()
{
    m_volumeShapes.clear();
    SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (!image) {
        m_instanceImage->dataSetChanged(nullptr, active());
        return;
    }
    SharedImageSet *labels = labelMap();
    if (!labels)
        return;
    labels->components().getOrCreate<Seg::ContoursStorageComponent>();
    m_multiFrame = image->size() > 1;
    m_is3D = image->get(-1) && image->get(-1)->descriptor().dimension() == 3;
    generationFrames.setSize(image->size());
    clearFrames.setSize(image->size());
    if (!m_is3D)
        m_instanceImage->dataSetChanged(dataSet(), active());
    else
        m_instanceImage->dataSetChanged(nullptr, false);
    signalDataSetShown.emitSignal();
    if (active())
        refreshVolumeShapes();
}

void DrawContourLogic::activate()
{
    m_activated = true;
    if (context().sharedState) {
        shared().frameMarker = [this](int f) -> std::pair<bool, QColor> {
            const Seg::ContoursStorageComponent *storage = contours();
            if (storage && storage->hasContours(f, Seg::Contour::Manual))
                return {true, shared().contourFrameColor};
            SharedImageSet *labels = labelMap();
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
    m_selected.reset();
    if (!m_is3D)
        m_instanceImage->activate();
    setKinds();
    if (dataSet() && dataSet()->image()) {
        generationFrames.setSize(dataSet()->image()->size());
        clearFrames.setSize(dataSet()->image()->size());
    }
    m_frame = focusFrame();
    signalTableChanged.emitSignal();
    if (dataSet() && dataSet()->image()) {
        Quarvex::Selection &selection = dataSet()->image()->selection();
        m_activeConnections.push_back(
            selection.signalSelectionChanged.connect(this, [this] { frameChanged(); }));
        if (context().sharedState)
            m_activeConnections.push_back(
                shared().labelMap.changed.connect(this, [this] { labelsChanged(); }));
        if (SharedImageSet *labels = labelMap())
            m_activeConnections.push_back(
                labels->components().getOrCreate<LabelDataComponent>()->signalLabelsChanged.connect(
                    this, [this] { updatePreviewColor(); }));
    }
    refreshVolumeShapes();
    installHover(true);
    repaint();
}

void DrawContourLogic::deactivate()
{
    m_activated = false;
    if (context().sharedState)
        shared().frameMarker = nullptr;
    finalizeDrawContour(true);
    installHover(false);
    for (const auto &shape : m_volumeShapes)
        for (const InteractiveViewAdapter &view : display().views())
            view.removeObject(shape.get());
    m_volumeShapes.clear();
    m_activeAnnotation.reset();
    m_manipulator.reset();
    m_drawingInteractive.reset();
    clearSelection();
    for (const std::shared_ptr<SignalConnection> &c : m_activeConnections)
        c->disconnect();
    m_activeConnections.clear();
    m_instanceImage->deactivate();
    m_undos.clear();
    if (showHover)
        showHover({}, std::nullopt);
}

void DrawContourLogic::clearSelection()
{
    m_selected.reset();
    signalTableChanged.emitSignal();
}

void DrawContourLogic::frameChanged()
{
    refreshVolumeShapes();
    Seg::Contour *contour = selectedContour();
    if (!contour) {
        m_frame = focusFrame();
        signalTableChanged.emitSignal();
        return;
    }
    const int contourFrame = m_selected->frame;
    if (!m_is3D)
        m_instanceImage->requestUpdate({contourFrame});
    finalizeDrawContour(true);
    if (contourFrame != focusFrame())
        m_selected.reset();
    m_frame = focusFrame();
    signalTableChanged.emitSignal();
}

void DrawContourLogic::labelsChanged()
{
    updatePreviewColor();
    const Project::PixelwiseLabelType *label = activeLabel();
    if (!label)
        return;
    if (Seg::Contour *contour = selectedContour())
        contour->label = label->value;
    if (viewOnlyActiveLabel.value())
        signalTableChanged.emitSignal();
}

void DrawContourLogic::waitForInstanceImage()
{
    m_instanceImage->waitUntilComplete();
}

// --- Views ------------------------------------------------------------------------------------

void DrawContourLogic::installHover(bool install)
{
    m_hoverViews.clear();
    if (install && dataSet() && dataSet()->image())
        for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image()))
            m_hoverViews.push_back(view.view());
    repaint();
}

void DrawContourLogic::installDrawing(bool install)
{
    if (!m_drawingInteractive)
        return;
    for (const InteractiveViewAdapter &view : display().views())
        view.removeObject(m_drawingInteractive.get());
    m_drawingViews.clear();
    if (install && dataSet() && dataSet()->image())
        for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image())) {
            view.addObject(m_drawingInteractive.get());
            m_drawingViews.push_back(view.view());
        }
    repaint();
}

void DrawContourLogic::refreshVolumeShapes()
{
    for (const auto &shape : m_volumeShapes)
        for (const InteractiveViewAdapter &view : display().views())
            view.removeObject(shape.get());
    m_volumeShapes.clear();
    const Seg::ContoursStorageComponent *storage = contours();
    if (!m_is3D || !active() || !storage || !dataSet() || !dataSet()->image())
        return;
    const int f = focusFrame();
    const std::vector<Seg::Contour> list = storage->contours(f);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (m_selected && m_selected->frame == f && m_selected->index == int(i))
            continue;  // shown by the drawing
        const Seg::Contour &c = list[i];
        auto shape = createAnnotation(c.points,
                                      QString::fromStdString(Seg::Contour::typeToString(c.type)));
        if (!shape)
            continue;
        if (const Project::PixelwiseLabelType *label = labelOfValue(c.label)) {
            shape->setColor(qColor(label->color));
            shape->setPointColor(qColor(label->color));
        }
        for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image()))
            view.addObject(shape.get());
        m_volumeShapes.push_back(std::move(shape));
    }
    repaint();
}

std::shared_ptr<GlLine>
DrawContourLogic::createAnnotation(const std::vector<Eigen::Vector3d> &points,
                                   const QString &kindName) const
{
    const QString name = kindName.isEmpty() ? currentKind() : kindName;
    std::shared_ptr<GlLine> shape;
    if (name == TYPE_POLYLINE || name == TYPE_OPEN_POLYLINE)
        shape = std::make_shared<GlPolyLine>();
    else if (name == TYPE_SPLINE || name == TYPE_OPEN_SPLINE)
        shape = std::make_shared<GlSpline>();
    else if (name == TYPE_SMART_SPLINE)
        shape = std::make_shared<GlSmartSpline>();
    else if (name == TYPE_LOOP)
        shape = std::make_shared<GlLoop>();
    else
        return nullptr;
    shape->setClosed(isContourClosed(name));
    if (name != TYPE_LOOP)
        shape->setPoints(points);
    shape->setLabelVisible(false);
    shape->setLineWidth(3);
    shape->setPointSize(10);
    shape->setSelected(true);
    return shape;
}

// --- Drawing ----------------------------------------------------------------------------------

bool DrawContourLogic::updateContour(Seg::Contour &contour) const
{
    if (m_activeAnnotation && selectedContour() == &contour
        && Seg::Contour::stringToType(currentKind().toStdString())
               != Seg::Contour::Type::ClosedLoop)
        contour.points = m_activeAnnotation->points();
    const Project::PixelwiseLabelType *label = activeLabel();
    if (!label) {
        QVX_LOG_ERROR(kCategory, "Please, select an active label to add a contour");
        return false;
    }
    contour.label = label->value;
    contour.type = Seg::Contour::stringToType(currentKind().toStdString());
    if (!contour.isClosed()) {
        contour.radius = radius.value();
        contour.adaptiveness = adaptiveness.value();
    } else if (refine.value()) {
        contour.radius = refineSize.value();
    } else {
        contour.radius.reset();
        contour.adaptiveness.reset();
    }
    if (contour.name.empty())
        contour.name = generateContourName(contour);
    return true;
}

std::string DrawContourLogic::generateContourName(const Seg::Contour &contour) const
{
    int same = 0;
    if (const Seg::ContoursStorageComponent *storage = contours())
        for (const Seg::Contour &c : storage->contours(m_frame))
            same += c.label == contour.label;
    return labelName(contour.label) + " " + std::to_string(same + 1);
}

void DrawContourLogic::draw()
{
    finalizeDrawContour(true);
    SharedImageSet *labels = labelMap();
    if (!labels || !dataSet()->image())
        return;
    auto *storage = labels->components().getOrCreate<Seg::ContoursStorageComponent>();
    Seg::Contour contour;
    contour.creationMode = Seg::Contour::Manual;
    m_frame = focusFrame();
    contour.frame = m_frame;
    m_activeAnnotation.reset();
    if (!updateContour(contour)) {
        const QString text
            = QStringLiteral("Cannot create a contour. Have you selected an active label?");
        QVX_LOG_ERROR(kCategory, "{}", text.toStdString());
        if (showError)
            showError(QStringLiteral("Add contour"), text);
        return;
    }
    const int index = storage->add(contour);
    m_selected = Picked{m_frame, index};
    signalTableChanged.emitSignal();
    startDrawContour({});
}

void DrawContourLogic::startDrawContour(const std::vector<Eigen::Vector3d> &points)
{
    if (!dataSet() || !dataSet()->image())
        return;
    installDrawing(false);
    m_drawingInteractive.reset();
    m_manipulator.reset();
    m_previewImage.reset();
    m_activeAnnotation = createAnnotation(points, {});
    if (!m_activeAnnotation)
        return;
    if (auto *loop = dynamic_cast<GlLoop *>(m_activeAnnotation.get())) {
        m_manipulator = std::make_unique<LoopManipulator>(*loop);
    } else {
        // A smart spline follows the edges of the frame it is drawn on.
        auto *smart = dynamic_cast<GlSmartSpline *>(m_activeAnnotation.get());
        std::unique_ptr<PointBasedAnnotationManipulator> manipulator;
        if (smart)
            manipulator = std::make_unique<SmartSplineManipulator>(
                *smart, dataSet()->image()->getShared(focusFrame()));
        else
            manipulator = std::make_unique<PointBasedAnnotationManipulator>(
                *m_activeAnnotation, std::numeric_limits<std::size_t>::max());
        manipulator->setContourEditing(true);
        if (!points.empty())
            manipulator->setMode(PointBasedAnnotationManipulator::None, false);
        m_manipulator = std::move(manipulator);
    }
    m_manipulator->addListener(this);
    // Shown in the views; the manipulator takes the mouse through input().
    m_drawingInteractive
        = std::make_unique<InteractiveObject>(m_activeAnnotation.get(), nullptr, false);
    m_drawing = true;
    m_frame = focusFrame();
    makePreview(4.0);
    updatePreviewColor();
    installDrawing(true);
    showPreview();
    repaint();
    signalStateChanged.emitSignal();
    if (!points.empty())
        if (Seg::Contour *contour = selectedContour())
            m_undos.push({*contour, false});
}

void DrawContourLogic::onManipulatorEvent(Manipulator *manipulator, void *code)
{
    if (!m_manipulator || !code || manipulator != m_manipulator.get())
        return;
    const unsigned event = *static_cast<unsigned *>(code);
    if (event == Manipulator::InteractionStarted || event == Manipulator::InteractionEnded
        || event >= Manipulator::Hover) {
        if (m_manipulator->interactionMode() == PointBasedAnnotationManipulator::None)
            updatePreview();
        return;
    }
    Seg::Contour *contour = selectedContour();
    if (!contour)
        return;
    if (event == Manipulator::Completed) {
        if (auto *loop = dynamic_cast<GlLoop *>(m_activeAnnotation.get())) {
            contour->type = Seg::Contour::Type::ClosedSpline;
            contour->points = loop->internalPoints();
            reEdit();
            accept();
            kind.setValue(2);
            return;
        }
        if (dynamic_cast<GlSmartSpline *>(m_activeAnnotation.get())) {
            contour->type = Seg::Contour::Type::ClosedSpline;
            contour->points = m_activeAnnotation->points();
            reEdit();
            accept();
            kind.setValue(3);
            return;
        }
    }
    contour->points = m_activeAnnotation->points();
    m_undos.push(
        {*contour, m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Placing});
    if (contour->creationMode != Seg::Contour::Manual) {
        contour->creationMode = Seg::Contour::Manual;
        signalTableChanged.emitSignal();
    }
    if (m_manipulator->interactionMode() == PointBasedAnnotationManipulator::None)
        updatePreview();
}

void DrawContourLogic::reEdit()
{
    const std::optional<Picked> keep = m_selected;
    finalizeDrawContour(true);
    m_selected = keep;
    Seg::Contour *contour = selectedContour();
    if (!contour)
        return;
    syncContourToSettings();
    removeContourSegmentation({*contour}, m_frame);
    startDrawContour(contour->points);
    updatePreview();
}

void DrawContourLogic::finalizeDrawContour(bool acceptIt)
{
    Seg::Contour *contour = selectedContour();
    if (!m_drawing || !contour)
        return;
    // A smart spline accepted while its points are still being placed closes along the edges,
    // as the right click that ends it does.
    auto *smart = dynamic_cast<SmartSplineManipulator *>(m_manipulator.get());
    if (acceptIt && smart && smart->closeAlongEdges()) {
        contour->points = m_activeAnnotation->points();
        contour->type = Seg::Contour::Type::ClosedSpline;
    }
    const bool tooFew = contour->points.size() < 3;
    if (tooFew) {
        removeContour();
        contour = nullptr;
    }
    if (acceptIt && !m_is3D && !tooFew) {
        if (!activeLabel())
            return;
        writeContoursToFrame(m_frame);
    }
    if (!acceptIt && m_manipulator)
        m_undos.clear();
    SharedImageSet *labels = labelMap();
    if (!m_is3D && labels && labels->get(m_frame))
        labels->get(m_frame)->setDirtyMem();
    if (acceptIt && !tooFew) {
        m_undos.clear();
        if (DataSet::PixelwiseData *layer = dataSet()->pixelwise()) {
            layer->incrementDataTimestamp();
            layer->setHasData(uint64_t(m_frame), true, false);
        }
    }
    installDrawing(false);
    hidePreview();
    m_activeAnnotation.reset();
    m_manipulator.reset();
    m_drawingInteractive.reset();
    m_previewImage.reset();
    m_previewRenderer.reset();
    m_drawing = false;
    m_contourClosed = false;
    refreshVolumeShapes();
    signalStateChanged.emitSignal();
}

void DrawContourLogic::accept()
{
    finalizeDrawContour(true);
    m_selected.reset();
    if (!m_is3D)
        m_instanceImage->requestUpdate({m_frame});
    signalTableChanged.emitSignal();
}

void DrawContourLogic::discard()
{
    finalizeDrawContour(false);
    removeContour();
    if (!m_is3D)
        m_instanceImage->requestUpdate({m_frame});
}

void DrawContourLogic::parametersChanged()
{
    if (Seg::Contour *contour = selectedContour())
        updateContour(*contour);
    if (m_contourClosed)
        updatePreview();
}

bool DrawContourLogic::undo()
{
    if (!m_undos.current())
        return true;
    if (const ContourUndos::Undo *entry = m_undos.previous()) {
        applyUndo(*entry, 2.0);
        return true;
    }
    if (m_undos.current()->placing) {
        if (auto *manipulator
            = dynamic_cast<PointBasedAnnotationManipulator *>(m_manipulator.get()))
            manipulator->setPoints({});
        if (Seg::Contour *contour = selectedContour())
            contour->points.clear();
    }
    repaint();
    return true;
}

bool DrawContourLogic::redo()
{
    const ContourUndos::Undo *entry = m_undos.next();
    if (!entry)
        return false;
    applyUndo(*entry, 4.0);
    return true;
}

void DrawContourLogic::applyUndo(const ContourUndos::Undo &entry, double thickness)
{
    if (Seg::Contour *contour = selectedContour())
        contour->points = entry.contour.points;
    auto *manipulator = dynamic_cast<PointBasedAnnotationManipulator *>(m_manipulator.get());
    if (manipulator)
        manipulator->setPoints(entry.contour.points);
    if (entry.placing && manipulator) {
        hidePreview();
        manipulator->setMode(PointBasedAnnotationManipulator::Placing, false);
        m_contourClosed = false;
        makePreview(thickness);
        m_frame = focusFrame();
        updatePreviewColor();
        showPreview();
        signalStateChanged.emitSignal();
    } else {
        updatePreview();
    }
    repaint();
}

bool DrawContourLogic::onMouseMoved(bool button, bool other, const Eigen::Vector3d &world)
{
    auto closePopup = [this] {
        if (showHover)
            showHover({}, std::nullopt);
        return false;
    };
    SharedImageSet *labels = labelMap();
    Seg::ContoursStorageComponent *storage = contours();
    if (!dataSet() || !labels || m_is3D || other || !storage || !storage->hasContours(m_frame)
        || !labels->get(-1))
        return closePopup();
    const std::optional<double> value = Seg::getValueAt(*labels->get(-1), world);
    if (!value)
        return closePopup();
    if (*value == 0 && button) {
        accept();
        closePopup();
        return true;
    }
    const std::optional<Eigen::Vector3i> pixel
        = Seg::getPixelCoordinatesAt(*labels->get(-1), world);
    int index = m_instanceImage->getContourAt(m_frame, pixel->x(), pixel->y(), pixel->z());
    if (index == Contouring::InstanceImage::NoContour)
        return closePopup();
    const std::vector<Seg::Contour> &list = storage->contours(m_frame);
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
        if (index < int(list.size()))
            retrieveContour(focusFrame(), index);
        closePopup();
        return true;
    }
    const Project::PixelwiseLabelType *label
        = index < int(list.size()) ? labelOfValue(list[std::size_t(index)].label) : nullptr;
    if (!label)
        return closePopup();
    if (showHover)
        showHover(QString::fromStdString(list[std::size_t(index)].name), qColor(label->color));
    return false;
}

bool DrawContourLogic::input(const ToolInput &in)
{
    if (in.isMouse()) {
        const auto among = [&](const std::vector<GUI::View *> &views) {
            return std::find(views.begin(), views.end(), in.view) != views.end();
        };
        // The drawing sits in front of the hover, as it was installed after it.
        if (m_drawingInteractive && m_manipulator && among(m_drawingViews)
            && deliverToManipulator(*m_manipulator, in))
            return true;
        const bool buttonEvent = in.type == ToolInput::Type::Press
                                 || in.type == ToolInput::Type::Move
                                 || in.type == ToolInput::Type::Release;
        return buttonEvent && among(m_hoverViews)
               && onMouseMoved(in.leftHeld(), (in.buttons & ~GUI::InputEvent::Left) != 0, in.world);
    }
    if (in.type == ToolInput::Type::Wheel) {
        if (!m_is3D && m_manipulator
            && m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Placing) {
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
    const bool press = in.type == ToolInput::Type::KeyPress && !in.autoRepeat;
    const Qt::KeyboardModifiers modifiers = in.keyboardModifiers & ~Qt::KeypadModifier;
    switch (in.key) {
    case Qt::Key_F:
    case Qt::Key_B:
    case Qt::Key_G:
        // One run per keystroke: its release and auto-repeats are consumed without another
        // run (and another round of messages).
        if (press) {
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
            discard();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (press)
            accept();
        return true;
    default:
        break;
    }
    const bool ctrlY = VindraSettings().redoWithCtrlY.value();
    if (in.key == Qt::Key_Z && modifiers == Qt::ControlModifier) {
        if (!selectedContour())
            return false;
        if (in.type == ToolInput::Type::KeyPress)
            undo();
        return true;
    }
    if ((in.key == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && !ctrlY)
        || (in.key == Qt::Key_Y && modifiers == Qt::ControlModifier && ctrlY)) {
        if (in.type != ToolInput::Type::KeyPress)
            return false;
        return redo();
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

// --- Preview ----------------------------------------------------------------------------------

void DrawContourLogic::makePreview(double thickness)
{
    hidePreview();
    m_previewImage.reset();
    m_previewRenderer.reset();
    SharedImageSet *labels = labelMap();
    const SharedImage *frameLabels = labels ? labels->get(m_frame) : nullptr;
    if (!frameLabels || !frameLabels->mem())
        return;
    auto copy = TypedImage<uint8_t>::zeros(frameLabels->mem()->descriptor());
    auto image = std::make_shared<SharedImage>(std::move(copy), frameLabels->matrix());
    m_previewImage = std::make_unique<SharedImageSet>(std::move(image));
    m_previewImage->setModality(labels->modality());
    m_previewImage->setName("Contour preview");
    // The preview is drawn as the label map is: its labels and display options.
    m_previewImage->components() = labels->components();
    m_previewImage->components().erase<Seg::ContoursStorageComponent>();
    m_previewRenderer = std::make_unique<GlIsolineRenderer>();
    m_previewRenderer->setLabelMap(m_previewImage->get(0));
    m_previewRenderer->setLabelDataComponent(
        m_previewImage->components().getOrCreate<LabelDataComponent>());
    m_previewRenderer->setThicknessPx(thickness);
}

void DrawContourLogic::updatePreview()
{
    Seg::Contour *contour = selectedContour();
    if (!m_activeAnnotation || !dataSet() || !m_previewImage)
        return;
    if (contour && (!m_is3D || !contour->isClosed())) {
        Seg::Contour drawn = *contour;
        drawn.points = m_activeAnnotation->points();
        ContourRaster::paintPreview(*labelMap(), m_frame, drawn, *dataSet()->image(),
                                    lockedLabels(), *m_previewImage);
    }
    m_contourClosed = true;
    repaint();
    signalStateChanged.emitSignal();
}

void DrawContourLogic::showPreview()
{
    if (!refine.value() && isContourClosed(currentKind()))
        return;
    if (!dataSet() || !m_previewImage || !m_previewRenderer || m_previewShown)
        return;
    for (const InteractiveViewAdapter &view : display().dataViews(dataSet()->image())) {
        view.showData(m_previewImage.get());
        view.hideData(labelMap());
        for (GlObject *object : view.view()->glView().objects())
            if (auto *isolines = dynamic_cast<GlIsolineRenderer *>(object))
                isolines->setVisible(false);
        view.addObject(m_previewRenderer.get());
    }
    m_previewShown = true;
    repaint();
}

void DrawContourLogic::hidePreview()
{
    if (!m_previewShown)
        return;
    for (const InteractiveViewAdapter &view : display().views()) {
        const auto objects = view.view()->glView().objects();
        if (std::find(objects.begin(), objects.end(), m_previewRenderer.get()) == objects.end())
            continue;
        view.hideData(m_previewImage.get());
        if (SharedImageSet *labels = labelMap())
            view.showData(labels);
        view.removeObject(m_previewRenderer.get());
        for (GlObject *object : view.view()->glView().objects())
            if (auto *isolines = dynamic_cast<GlIsolineRenderer *>(object))
                isolines->setVisible(true);
    }
    m_previewShown = false;
    repaint();
}

void DrawContourLogic::updatePreviewColor()
{
    const Project::PixelwiseLabelType *label = activeLabel();
    if (!m_activeAnnotation || !label)
        return;
    if (m_previewImage) {
        auto *config = m_previewImage->components().getOrCreate<LabelDataComponent>();
        if (const auto *source = labelMap()->components().get<LabelDataComponent>())
            *config = *source;
        LabelDataComponent::LabelConfig look
            = config->hasLabel(label->value) ? config->labelConfigs().at(label->value)
                                             : LabelDataComponent::defaultLabelConfig(label->value);
        look.color = label->color;
        look.visible2d = true;
        look.visible3d = true;
        config->setLabelConfig(255, look);
    }
    m_activeAnnotation->setColor(qColor(label->color));
    m_activeAnnotation->setPointColor(qColor(label->color));
    repaint();
}

// --- Label map --------------------------------------------------------------------------------

void DrawContourLogic::writeContoursToFrame(int f)
{
    SharedImageSet *labels = labelMap();
    const Seg::ContoursStorageComponent *storage = contours();
    if (m_is3D || !labels || !storage || !dataSet()->image())
        return;
    ContourRaster::writeFrame(*labels, f, storage->contours(f), *dataSet()->image(),
                              lockedLabels());
    m_instanceImage->requestUpdate({f});
}

void DrawContourLogic::removeContourSegmentation(const std::vector<Seg::Contour> &list, int f)
{
    SharedImageSet *labels = labelMap();
    if (m_is3D || !labels || !dataSet()->image())
        return;
    ContourRaster::removePixels(*labels, f < 0 ? m_frame : f, list, *dataSet()->image(),
                                lockedLabels());
}

void DrawContourLogic::removeContour()
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!m_selected) {
        m_undos.clear();
        return;
    }
    if (storage && !storage->remove(m_selected->frame, m_selected->index))
        QVX_LOG_ERROR(kCategory, "Error in removal.");
    m_selected.reset();
    if (DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr)
        layer->incrementDataTimestamp();
    m_undos.clear();
    refreshVolumeShapes();
    signalTableChanged.emitSignal();
}

void DrawContourLogic::retrieveContour(int f, int index)
{
    Seg::ContoursStorageComponent *storage = contours();
    if (!storage || index < 0 || index >= storage->size(f))
        return;
    Seg::Contour *picked = &storage->contours(f)[std::size_t(index)];
    Seg::Contour wanted = *picked;
    if (m_drawing) {
        const bool removes = selectedContour() && selectedContour()->points.size() < 3;
        finalizeDrawContour(true);
        if (removes) {
            // Indices of the frame may have moved: find the contour again.
            const std::vector<Seg::Contour> &list = storage->contours(f);
            const auto it = std::find(list.begin(), list.end(), wanted);
            if (it == list.end()) {
                signalTableChanged.emitSignal();
                return;
            }
            index = int(it - list.begin());
        }
    }
    m_selected = Picked{f, index};
    if (f != focusFrame() && dataSet()->image()) {
        dataSet()->image()->selection().setFocus(f);
        if (SharedImageSet *labels = labelMap())
            labels->selection().setFocus(f);
        m_selected = Picked{f, index};
    }
    m_frame = f;
    syncContourToSettings();
    Seg::Contour *contour = selectedContour();
    if (!contour)
        return;
    removeContourSegmentation({*contour}, m_frame);
    startDrawContour(contour->points);
    updatePreview();
    signalTableChanged.emitSignal();
}

void DrawContourLogic::syncContourToSettings()
{
    Seg::Contour *contour = selectedContour();
    if (!contour) {
        QVX_LOG_DEBUG(kCategory, "No active contour, syncing does not do anything");
        return;
    }
    const Seg::Contour shown = *contour;
    if (context().sharedState && project() && project()->pixelwise()) {
        const auto &types = project()->pixelwise()->types();
        const Project::PixelwiseLabelType *before = activeLabel();
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i].value == shown.label) {
                shared().labelMap.active = {uint64_t(i)};
                if (!before || before->value != shown.label)
                    shared().labelMap.changed.emitSignal();
            }
    }
    // The stored parameters show the contour's without writing them back to it.
    const std::optional<Picked> keep = m_selected;
    m_selected.reset();
    kind.setValue(comboBoxIndexFromType(shown.type));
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
    m_selected = keep;
}

}  // namespace Quarvex
