/*
 * Carries one contour from its first point to its end in the label map or its removal. start()
 * builds the shape, then its manipulator, then the preview; finish() takes them out of the views
 * and afterwards frees them. Meanwhile the points live twice, in the shape and in the store's
 * selected contour: updateContour() copies them across for kinds other than the closed loop, and
 * applyUndo() sets both. updatePreview() marks the contour complete through m_contourClosed, and
 * option changes repaint the preview only from then on. m_frame ties the label write and the
 * preview to one frame.
 */
#include "tools/contour/ContourDrawing.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/contour/ContourKinds.h"
#include "tools/contour/ContourRaster.h"
#include "tools/contour/ContourStore.h"
#include "tools/contour/ContourTable.h"
#include "tools/contour/InstanceImage.h"
#include "tools/framework/ToolContext.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/GlContourShapes.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/View.h>

#include <algorithm>
#include <limits>

namespace Quarvex {

namespace {

const char *const kDrawingCategory = "DrawContourAction";

// Each channel is clamped because QColor::fromRgbF expects values from 0 to 1: 1.2 becomes 1.0 and
// -0.1 becomes 0.0. The fourth component is ignored, so shapes are opaque.
QColor shapeColor(const Eigen::Vector4d &c)
{
    return QColor::fromRgbF(std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0),
                            std::clamp(c[2], 0.0, 1.0), 1.0);
}

}  // namespace

ContourDrawing::ContourDrawing(const ToolContext &context, ContourStore &store, ContourTable &table,
                               Contouring::InstanceImage &instanceImage, Options options,
                               ManipulatorListener &listener)
    : m_context(context)
    , m_store(store)
    , m_table(table)
    , m_instanceImage(instanceImage)
    , m_options(options)
    , m_listener(listener)
{
    for (Parameter<int> *p : {&m_options.refineSize, &m_options.radius, &m_options.adaptiveness})
        p->signalValueChanged.connect(this, [this] { parametersChanged(); });
    // Has its own handler because this option also decides whether a closed kind shows a preview
    // at all. parametersChanged() only repaints the preview image, whereas refreshPreview() runs
    // the test in showPreview() again.
    m_options.refine.signalValueChanged.connect(this, [this] {
        parametersChanged();
        if (m_contourClosed)
            refreshPreview();
    });
}

// Defined here, where the types that the header only forward declares are complete, as the
// unique_ptr members need for deletion.
ContourDrawing::~ContourDrawing() = default;

void ContourDrawing::repaint() const
{
    m_context.displayAdapter.update();
}

bool ContourDrawing::placing() const
{
    return m_manipulator
           && m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Placing;
}

// --- The contour -------------------------------------------------------------------------------

bool ContourDrawing::updateContour(Seg::Contour &contour) const
{
    // The shape's points go only into the store's selected contour, recognised by its address; any
    // other contour passed in keeps its own. The copy precedes the label check, so the points are
    // taken over even when the call then returns false.
    const QString kind = m_options.kinds.current();
    if (m_activeAnnotation && m_store.selectedContour() == &contour
        && Seg::Contour::stringToType(kind.toStdString()) != Seg::Contour::Type::ClosedLoop)
        contour.points = m_activeAnnotation->points();
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    if (!label) {
        QVX_LOG_ERROR(kDrawingCategory, "Please, select an active label to add a contour");
        return false;
    }
    contour.label = label->value;
    contour.type = Seg::Contour::stringToType(kind.toStdString());
    // Open kinds take the brush radius and adaptiveness. Closed kinds take the refine size as
    // radius while refining, and otherwise have neither value.
    if (!contour.isClosed()) {
        contour.radius = m_options.radius.value();
        contour.adaptiveness = m_options.adaptiveness.value();
    } else if (m_options.refine.value()) {
        contour.radius = m_options.refineSize.value();
    } else {
        contour.radius.reset();
        contour.adaptiveness.reset();
    }
    // Comes after label and type are set, since the contour itself is handed to contourName(). A
    // name that is already there is kept.
    if (contour.name.empty())
        contour.name = m_store.contourName(contour, m_frame);
    return true;
}

// The guard on m_contourClosed matters: updatePreview() sets that flag, so calling it while points
// are still being placed would declare the contour complete.
void ContourDrawing::parametersChanged()
{
    if (Seg::Contour *contour = m_store.selectedContour())
        updateContour(*contour);
    if (m_contourClosed)
        updatePreview();
}

// --- Drawing -----------------------------------------------------------------------------------

void ContourDrawing::start(const std::vector<Eigen::Vector3d> &points)
{
    DataSet *dataSet = m_context.dataSet;
    if (!dataSet || !dataSet->image())
        return;
    // Must run while m_drawingInteractive is still set: installDrawing() finds the old drawing in
    // the views by that pointer and does nothing once it is null.
    installDrawing(false);
    m_drawingInteractive.reset();
    m_manipulator.reset();
    m_previewImage.reset();
    m_activeAnnotation = m_options.kinds.makeShape(points, {});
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
                *smart, dataSet->image()->getShared(m_store.focusFrame()));
        else
            manipulator = std::make_unique<PointBasedAnnotationManipulator>(
                *m_activeAnnotation, std::numeric_limits<std::size_t>::max());
        manipulator->setContourEditing(true);
        // A contour that comes with points is there to be edited, so its manipulator leaves the
        // placing mode at once.
        if (!points.empty())
            manipulator->setMode(PointBasedAnnotationManipulator::None, false);
        m_manipulator = std::move(manipulator);
    }
    m_manipulator->addListener(&m_listener);
    // Shown in the views; the manipulator takes the mouse through input().
    m_drawingInteractive
        = std::make_unique<InteractiveObject>(m_activeAnnotation.get(), nullptr, false);
    // Both members are set before the calls below: refreshVolumeShapes() skips the picked contour
    // only while m_drawing is true, and makePreview() takes the label image of m_frame.
    m_drawing = true;
    m_frame = m_store.focusFrame();
    // On volumes the stored shape of a contour taken back into editing gives way to the drawing.
    refreshVolumeShapes();
    // The order counts: updatePreviewColor() writes into the image that makePreview() creates, and
    // showPreview() does nothing without that image and its renderer.
    makePreview(4.0);
    updatePreviewColor();
    installDrawing(true);
    showPreview();
    repaint();
    signalStateChanged.emitSignal();
    // The state a contour is opened with becomes an undo step, so that later edits can be stepped
    // back to it.
    if (!points.empty())
        if (Seg::Contour *contour = m_store.selectedContour())
            m_store.undos().push({*contour, false});
}

void ContourDrawing::finish(bool accept)
{
    Seg::Contour *contour = m_store.selectedContour();
    if (!m_drawing || !contour)
        return;
    // A smart spline accepted while its points are still being placed closes along the edges,
    // as the right click that ends it does.
    auto *smart = dynamic_cast<SmartSplineManipulator *>(m_manipulator.get());
    // Closing comes before the points are counted, so the count below sees the points of the
    // closed shape.
    if (accept && smart && smart->closeAlongEdges()) {
        contour->points = m_activeAnnotation->points();
        contour->type = Seg::Contour::Type::ClosedSpline;
    }
    // Two points are too few, three are enough. The result is kept in a flag because
    // removeContour() takes the contour out of the store, after which the pointer must not be
    // read.
    const bool tooFew = contour->points.size() < 3;
    if (tooFew) {
        removeContour();
        contour = nullptr;
    }
    const bool is3D = m_store.is3D();
    // Writes m_frame rather than the store's focus frame, so moving to another frame while drawing
    // does not redirect the write.
    if (accept && !is3D && !tooFew) {
        if (!m_store.activeLabel())
            return;
        m_store.writeFrame(m_frame);
    }
    if (!accept && m_manipulator)
        m_store.undos().clear();
    SharedImageSet *labels = m_store.labelMap();
    if (!is3D && labels && labels->get(m_frame))
        labels->get(m_frame)->setDirtyMem();
    if (accept && !tooFew) {
        m_store.undos().clear();
        if (DataSet::PixelwiseData *layer = m_context.dataSet->pixelwise()) {
            layer->incrementDataTimestamp();
            layer->setHasData(uint64_t(m_frame), true, false);
        }
    }
    // Both calls look for their objects in the views by pointer, so they have to precede the
    // resets below.
    installDrawing(false);
    hidePreview();
    m_activeAnnotation.reset();
    m_manipulator.reset();
    m_drawingInteractive.reset();
    m_previewImage.reset();
    m_previewRenderer.reset();
    // Cleared before refreshVolumeShapes(), which would otherwise go on leaving out the contour
    // that was just drawn.
    m_drawing = false;
    m_contourClosed = false;
    refreshVolumeShapes();
    signalStateChanged.emitSignal();
}

void ContourDrawing::accept()
{
    // finish() works on the store's selected contour and returns at once without one, so the
    // contour is let go only afterwards.
    finish(true);
    m_store.unpick();
    if (!m_store.is3D())
        m_instanceImage.requestUpdate({m_frame});
    m_table.refresh();
}

void ContourDrawing::discard()
{
    // Ending the drawing comes first, because finish() needs the contour still selected to take
    // the drawing down. A contour of fewer than three points is already removed there.
    finish(false);
    removeContour();
    if (!m_store.is3D())
        m_instanceImage.requestUpdate({m_frame});
}

void ContourDrawing::removeContour()
{
    if (!m_store.removePicked())
        return;
    refreshVolumeShapes();
    m_table.refresh();
}

bool ContourDrawing::undo()
{
    ContourUndos &undos = m_store.undos();
    if (!undos.current())
        return true;
    if (const ContourUndos::Undo *entry = undos.previous()) {
        applyUndo(*entry, 2.0);
        return true;
    }
    // Nothing precedes the current step. If it was made while placing, the points are emptied in
    // both the manipulator and the contour, and placing starts over; a contour opened for editing
    // keeps its points.
    if (undos.current()->placing) {
        if (auto *manipulator
            = dynamic_cast<PointBasedAnnotationManipulator *>(m_manipulator.get()))
            manipulator->setPoints({});
        if (Seg::Contour *contour = m_store.selectedContour())
            contour->points.clear();
    }
    repaint();
    return true;
}

bool ContourDrawing::redo()
{
    const ContourUndos::Undo *entry = m_store.undos().next();
    if (!entry)
        return false;
    applyUndo(*entry, 4.0);
    return true;
}

// Stepping from a complete contour back to a placing step reopens it: placing mode again,
// m_contourClosed false and a new preview of the given line thickness. Any other step goes through
// updatePreview(), which paints the shape's points, so the manipulator receives the entry's points
// before that.
void ContourDrawing::applyUndo(const ContourUndos::Undo &entry, double thickness)
{
    if (Seg::Contour *contour = m_store.selectedContour())
        contour->points = entry.contour.points;
    auto *manipulator = dynamic_cast<PointBasedAnnotationManipulator *>(m_manipulator.get());
    if (manipulator)
        manipulator->setPoints(entry.contour.points);
    if (entry.placing && manipulator) {
        hidePreview();
        manipulator->setMode(PointBasedAnnotationManipulator::Placing, false);
        m_contourClosed = false;
        makePreview(thickness);
        m_frame = m_store.focusFrame();
        updatePreviewColor();
        showPreview();
        signalStateChanged.emitSignal();
    } else {
        updatePreview();
    }
    repaint();
}

bool ContourDrawing::input(const ToolInput &in)
{
    // Input from views that installDrawing() did not enter in m_drawingViews is refused, and so is
    // input while nothing is drawn.
    if (!m_drawingInteractive || !m_manipulator
        || std::find(m_drawingViews.begin(), m_drawingViews.end(), in.view) == m_drawingViews.end())
        return false;
    return deliverToManipulator(*m_manipulator, in);
}

void ContourDrawing::end()
{
    // The views were given raw pointers, so the shapes leave them before the list that keeps them
    // alive is cleared.
    for (const auto &shape : m_volumeShapes)
        for (const InteractiveViewAdapter &view : m_context.displayAdapter.views())
            view.removeObject(shape.get());
    m_volumeShapes.clear();
    m_activeAnnotation.reset();
    m_manipulator.reset();
    m_drawingInteractive.reset();
}

// --- Views -------------------------------------------------------------------------------------

void ContourDrawing::installDrawing(bool install)
{
    if (!m_drawingInteractive)
        return;
    const DisplayWidgetMultiAdapter &display = m_context.displayAdapter;
    // Removal covers all views even when installing, so a repeated call neither adds the drawing
    // twice nor leaves it in a view that no longer shows the image.
    for (const InteractiveViewAdapter &view : display.views())
        view.removeObject(m_drawingInteractive.get());
    m_drawingViews.clear();
    DataSet *dataSet = m_context.dataSet;
    if (install && dataSet && dataSet->image())
        for (const InteractiveViewAdapter &view : display.dataViews(dataSet->image())) {
            view.addObject(m_drawingInteractive.get());
            m_drawingViews.push_back(view.view());
        }
    repaint();
}

void ContourDrawing::refreshVolumeShapes()
{
    const DisplayWidgetMultiAdapter &display = m_context.displayAdapter;
    for (const auto &shape : m_volumeShapes)
        for (const InteractiveViewAdapter &view : display.views())
            view.removeObject(shape.get());
    // The old shapes are gone before the conditions are tested, so an inactive tool or an image
    // that is not a volume ends up with none.
    m_volumeShapes.clear();
    const Seg::ContoursStorageComponent *storage = m_store.contours();
    DataSet *dataSet = m_context.dataSet;
    if (!m_store.is3D() || !m_context.active || !storage || !dataSet || !dataSet->image())
        return;
    const int f = m_store.focusFrame();
    const auto &picked = m_store.picked();
    // The position in this list is the index the store picks by. With index 1 of three contours
    // picked and being drawn, shapes are made for 0 and 2.
    const std::vector<Seg::Contour> list = storage->contours(f);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The contour being drawn is shown by the drawing; once it ends, with the rest.
        if (m_drawing && picked && picked->frame == f && picked->index == int(i))
            continue;
        const Seg::Contour &c = list[i];
        // Uses the stored contour's own type, not the kind now chosen in the options.
        auto shape = m_options.kinds.makeShape(
            c.points, QString::fromStdString(Seg::Contour::typeToString(c.type)));
        if (!shape)
            continue;
        if (const Project::PixelwiseLabelType *label = m_store.labelOfValue(c.label)) {
            shape->setColor(shapeColor(label->color));
            shape->setPointColor(shapeColor(label->color));
        }
        for (const InteractiveViewAdapter &view : display.dataViews(dataSet->image()))
            view.addObject(shape.get());
        m_volumeShapes.push_back(std::move(shape));
    }
    repaint();
}

// --- Preview -----------------------------------------------------------------------------------

void ContourDrawing::makePreview(double thickness)
{
    // Has to precede the resets: hidePreview() recognises the affected views by the renderer's
    // pointer and gives them their label map back.
    hidePreview();
    m_previewImage.reset();
    m_previewRenderer.reset();
    SharedImageSet *labels = m_store.labelMap();
    const SharedImage *frameLabels = labels ? labels->get(m_frame) : nullptr;
    if (!frameLabels || !frameLabels->mem())
        return;
    // An empty image with the size and matrix of the frame's labels, so the preview lies exactly
    // over them.
    auto copy = TypedImage<uint8_t>::zeros(frameLabels->mem()->descriptor());
    auto image = std::make_shared<SharedImage>(std::move(copy), frameLabels->matrix());
    m_previewImage = std::make_unique<SharedImageSet>(std::move(image));
    m_previewImage->setModality(labels->modality());
    m_previewImage->setName("Contour preview");
    // The preview is drawn as the label map is: its labels and display options.
    m_previewImage->components() = labels->components();
    // The copied components include the stored contours, which the preview of a single contour
    // does not carry.
    m_previewImage->components().erase<Seg::ContoursStorageComponent>();
    m_previewRenderer = std::make_unique<GlIsolineRenderer>();
    // The preview set holds one image whatever the frame: for frame 37 the labels come from index
    // 37, the preview from index 0.
    m_previewRenderer->setLabelMap(m_previewImage->get(0));
    m_previewRenderer->setLabelDataComponent(
        m_previewImage->components().getOrCreate<LabelDataComponent>());
    m_previewRenderer->setThicknessPx(thickness);
}

void ContourDrawing::updatePreview()
{
    Seg::Contour *contour = m_store.selectedContour();
    DataSet *dataSet = m_context.dataSet;
    if (!m_activeAnnotation || !dataSet || !m_previewImage)
        return;
    // On volumes a closed contour is not painted, yet it is still marked complete below. Painting
    // works on a copy, so the stored contour keeps its points.
    if (contour && (!m_store.is3D() || !contour->isClosed())) {
        Seg::Contour drawn = *contour;
        drawn.points = m_activeAnnotation->points();
        ContourRaster::paintPreview(*m_store.labelMap(), m_frame, drawn, *dataSet->image(),
                                    m_store.lockedLabels(), *m_previewImage);
    }
    m_contourClosed = true;
    repaint();
    signalStateChanged.emitSignal();
}

void ContourDrawing::refreshPreview()
{
    hidePreview();
    showPreview();
}

void ContourDrawing::showPreview()
{
    // A closed kind without refinement shows no preview; the label map then stays visible.
    if (!m_options.refine.value() && ContourKinds::isClosed(m_options.kinds.current()))
        return;
    DataSet *dataSet = m_context.dataSet;
    if (!dataSet || !m_previewImage || !m_previewRenderer || m_previewShown)
        return;
    for (const InteractiveViewAdapter &view :
         m_context.displayAdapter.dataViews(dataSet->image())) {
        view.showData(m_previewImage.get());
        view.hideData(m_store.labelMap());
        // Runs before the preview's own renderer is added, which is an isoline renderer too and
        // would otherwise be hidden with the others.
        for (GlObject *object : view.view()->glView().objects())
            if (auto *isolines = dynamic_cast<GlIsolineRenderer *>(object))
                isolines->setVisible(false);
        view.addObject(m_previewRenderer.get());
    }
    m_previewShown = true;
    repaint();
}

void ContourDrawing::hidePreview()
{
    if (!m_previewShown)
        return;
    for (const InteractiveViewAdapter &view : m_context.displayAdapter.views()) {
        // The renderer's presence tells which views received the preview, whatever data they show
        // by now; other views are left alone.
        const auto objects = view.view()->glView().objects();
        if (std::find(objects.begin(), objects.end(), m_previewRenderer.get()) == objects.end())
            continue;
        view.hideData(m_previewImage.get());
        if (SharedImageSet *labels = m_store.labelMap())
            view.showData(labels);
        view.removeObject(m_previewRenderer.get());
        for (GlObject *object : view.view()->glView().objects())
            if (auto *isolines = dynamic_cast<GlIsolineRenderer *>(object))
                isolines->setVisible(true);
    }
    m_previewShown = false;
    repaint();
}

void ContourDrawing::updatePreviewColor()
{
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    if (!m_activeAnnotation || !label)
        return;
    if (m_previewImage) {
        auto *config = m_previewImage->components().getOrCreate<LabelDataComponent>();
        // Overwrites the component's content in place, so the renderer keeps the one it was given
        // in makePreview().
        if (const auto *source = m_store.labelMap()->components().get<LabelDataComponent>())
            *config = *source;
        // With active label 3, its entry, or the default look for 3 if it has none, is copied,
        // given the label's colour, made visible in 2D and 3D and stored under 255. The entry of 3
        // itself does not change.
        LabelDataComponent::LabelConfig look
            = config->hasLabel(label->value) ? config->labelConfigs().at(label->value)
                                             : LabelDataComponent::defaultLabelConfig(label->value);
        look.color = label->color;
        look.visible2d = true;
        look.visible3d = true;
        config->setLabelConfig(255, look);
    }
    m_activeAnnotation->setColor(shapeColor(label->color));
    m_activeAnnotation->setPointColor(shapeColor(label->color));
    repaint();
}

}  // namespace Quarvex
