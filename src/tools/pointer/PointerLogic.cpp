/*
 * Decides which views show the current dataset, reports the label under the mouse and keeps the
 * per-label statistics current. dataSetChanged() rebuilds what depends on the dataset: accepted
 * view kinds, visibility, frame range, frame mark and the connections held by m_imageReceiver.
 * activate() and deactivate() open and close the connections to the layers, held by
 * m_layerReceiver, so layer edits restart the statistics only in between. The page learns of
 * changes through signals, while record and statistics work is passed to m_record and
 * m_statistics.
 */
#include "tools/pointer/PointerLogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InputEvent.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

// A kind outside the enum yields a default-constructed adapter.
InteractiveViewAdapter viewOf(const DisplayWidgetMultiAdapter &display, PointerLogic::ViewKind kind,
                              int index)
{
    switch (kind) {
    case PointerLogic::Views2D:
        return display.view2D(index);
    case PointerLogic::SliceViews:
        return display.viewSlice(index);
    case PointerLogic::Views3D:
        return display.view3D(index);
    }
    return {};
}

// Gives the upper bound for viewOf()'s index; an unknown kind counts as 0 views, so a loop over it
// does nothing.
int viewCount(const DisplayWidgetMultiAdapter &display, PointerLogic::ViewKind kind)
{
    switch (kind) {
    case PointerLogic::Views2D:
        return display.number2DViews();
    case PointerLogic::SliceViews:
        return display.numberSliceViews();
    case PointerLogic::Views3D:
        return display.number3DViews();
    }
    return 0;
}

}  // namespace

// The base class loads the stored values first and the layout is corrected afterwards: a stored 7
// becomes -1, while 0 to 2 stay as they are.
void PointerSettings::configure(const Properties *p)
{
    Configurable::configure(p);
    if (viewsLayout < -1 || viewsLayout > 2)
        viewsLayout = -1;
}

const ToolIdentity &PointerLogic::identity()
{
    // A function-local static is built on the first call and lives until the program ends, so
    // callers may keep the reference.
    static const ToolIdentity row{"Pointer",
                                  "Visualize the current image",
                                  "annotation.html#pointer",
                                  "PointerAction.png",
                                  5,
                                  1,
                                  true,
                                  nullptr,
                                  {ToolLayers::Any, ToolLayers::Any, false, true}};
    return row;
}

// Connects only to settings here; the two separate receivers start without connections and are
// filled by activate() and dataSetChanged(), so each group can be dropped without touching the
// other.
PointerLogic::PointerLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_record(context)
    , m_statistics(context)
    , m_layerReceiver(std::make_unique<SignalReceiver>())
    , m_imageReceiver(std::make_unique<SignalReceiver>())
{
    // Applies a layout as soon as the setting changes. The value -1 means no layout and must not
    // reach the display, hence the range check.
    m_settings.viewsLayout.signalValueChanged.connect(this, [this] {
        if (m_settings.viewsLayout < 0 || m_settings.viewsLayout > 2)
            return;
        const Animations::ScopedEnabler animate(true);
        display().setLayoutMode(m_settings.viewsLayout);
    });
    VindraSettings::settingsChanged.connect(this,
                                            [this] { signalImageInformationChanged.emitSignal(); });
}

PointerLogic::~PointerLogic()
{
    // Computations are stopped first, while the members that take their results still exist.
    stopStatsThreads();
    disconnectAll();
}

void PointerLogic::configure(const Properties *p)
{
    // The record's frame range shares one property set with the view settings, so configuration()
    // has to write both as well.
    m_settings.configure(p);
    m_record.frames().configure(p);
}

void PointerLogic::configuration(Properties *p) const
{
    m_settings.configuration(p);
    m_record.frames().configuration(p);
}

void PointerLogic::setViewsShown(ViewKind kind, bool shown)
{
    // The setting and the display call below split the kinds in the same way, with 3D as the
    // remaining case; a new kind would need a branch in both.
    Parameter<bool> *setting = kind == Views2D      ? &m_settings.views2D
                               : kind == SliceViews ? &m_settings.viewsSlice
                                                    : &m_settings.views3D;
    *setting = shown;
    // The change itself is animated; the user's animation setting is restored afterwards.
    const Animations::ScopedEnabler animate(true);
    if (kind == Views2D)
        display().show2DView(shown);
    else if (kind == SliceViews)
        display().showMPRViews(shown);
    else
        display().show3DView(shown);
}

void PointerLogic::dataSetChanged()
{
    // Drops the connections made for the previous dataset, so its signals no longer arrive and
    // repeated calls do not connect twice.
    m_imageReceiver->disconnectAll();
    if (!dataSet()) {
        // Without a dataset no kind is accepted, and followRecord() finds no record and sets the
        // frame mark to false.
        m_accepted = {{false, false, false}};
        m_record.followRecord();
        // The figures of the dataset that went must not stay on the page.
        m_statistics.stopStatsThreads();
        m_statistics.clearTables();
        signalDataSetChanged.emitSignal();
        m_statistics.signalStatisticsChanged.emitSignal();
        return;
    }
    SharedImageSet &image = *dataSet()->image();
    for (const ViewKind kind : {Views2D, SliceViews, Views3D}) {
        // The first view of a kind answers for all views of that kind.
        const bool accepts = ViewUtils::acceptsData(viewOf(display(), kind, 0), image);
        m_accepted[std::size_t(kind)] = accepts;
        const bool wanted = kind == Views2D      ? m_settings.views2D.value()
                            : kind == SliceViews ? m_settings.viewsSlice.value()
                                                 : m_settings.views3D.value();
        // A view needs both acceptance and the user's wish. The stored wish is left alone: with
        // views3D on, a dataset the 3D views refuse hides them, and the next one they accept shows
        // them again.
        for (int i = 0; i < viewCount(display(), kind); ++i)
            viewOf(display(), kind, i).setVisible(accepts && wanted);
    }
    // The page laid the views out before the tool chose them: the views shown now take the
    // space (a 2D image after a volume, or a volume after it, would find none).
    if (GUI::Display *shown = display().display())
        shown->relayout();
    // The statistics and the frame mark both belong to the shown frame, so a new selection
    // recomputes the first and reads the second again.
    image.selection().signalSelectionChanged.connect(m_imageReceiver.get(), [this] {
        if (!dataSet())
            return;
        startStatsThreads();
        m_record.followRecord();
    });
    // The changed descriptor may belong to another record of the project; only the current
    // dataset's own record updates the mark and the page.
    project()->signalDescriptorModified.connect(m_imageReceiver.get(),
                                                [this](DataDescriptor *changed) {
                                                    if (changed && changed == m_record.record()) {
                                                        m_record.followRecord();
                                                        signalRecordChanged.emitSignal();
                                                    }
                                                });
    project()->signalTagsChanged.connect(m_imageReceiver.get(),
                                         [this] { signalTagsChanged.emitSignal(); });
    m_record.frames().setSize(image.size());
    m_record.followRecord();
    // Emptied before the page is told, so it does not show the previous dataset's figures.
    m_statistics.clearTables();
    signalDataSetChanged.emitSignal();
}

std::vector<std::vector<Pointer::InfoRow>> PointerLogic::imageInformation() const
{
    // A missing dataset, image or information component ends in the same empty result as the
    // setting being off.
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    const auto *info = image ? image->components().get<ImageInfoDataComponent>() : nullptr;
    if (!VindraSettings().showPatientInformation.value() || !info)
        return {};
    return Pointer::imageInformationGroups(*info);
}

void PointerLogic::activate()
{
    // Clearing first keeps a second activation from connecting twice and starting each computation
    // more than once.
    m_layerReceiver->disconnectAll();
    if (dataSet()) {
        if (DataSet::PixelwiseData *layer = dataSet()->pixelwise())
            layer->signalDataTimestampChanged.connect(m_layerReceiver.get(),
                                                      [this](uint64_t) { startStatsThreads(); });
        if (auto *annotations = dataSet()->geometricAnnotations()) {
            // Adding and changing share one signal signature and can be connected in a loop;
            // removal passes the annotation by value and needs its own connection.
            for (Signal<const GeometricAnnotation &, uint64_t, uint64_t> *signal :
                 {&annotations->signalAnnotationAdded, &annotations->signalAnnotationChanged})
                signal->connect(m_layerReceiver.get(), [this](const GeometricAnnotation &, uint64_t,
                                                              uint64_t) { startStatsThreads(); });
            annotations->signalAnnotationRemoved.connect(
                m_layerReceiver.get(),
                [this](GeometricAnnotation, uint64_t, uint64_t) { startStatsThreads(); });
            annotations->signalDataReset.connect(m_layerReceiver.get(),
                                                 [this] { startStatsThreads(); });
        }
    }
    // The signals report only later edits, so the current state is computed once here.
    startStatsThreads();
}

// Sends an empty hover as the last step so that no label stays on screen after the tool is left.
void PointerLogic::deactivate()
{
    m_layerReceiver->disconnectAll();
    stopStatsThreads();
    signalHover.emitSignal(std::nullopt);
}

bool PointerLogic::input(const ToolInput &in)
{
    // Hovering only looks: the views still get the input.
    if (in.isMouse()
        && (in.type == ToolInput::Type::Press || in.type == ToolInput::Type::Move
            || in.type == ToolInput::Type::Release))
        hover(in.leftHeld(), (in.buttons & ~GUI::InputEvent::Left) != 0, in.world);
    return false;
}

// Emits exactly one signal per call: the label found, or none. A held button, a missing layer or
// label map, the value 0 and a value without a defined type all give none, so a label shown
// earlier disappears.
void PointerLogic::hover(bool primaryHeld, bool otherHeld, const Eigen::Vector3d &world)
{
    const DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    const Project::PixelwiseLayer *definition = project() ? project()->pixelwise() : nullptr;
    if (layer && definition && !primaryHeld && !otherHeld && layer->labelMap()) {
        const auto value = Seg::getValueAt(*layer->labelMap(), world);
        if (value && *value != 0) {
            for (const auto &type : definition->types()) {
                // The label map is read as a floating-point number, so it is rounded before
                // comparing: 2.0 becomes 2 and matches the type whose value is 2.
                if (int(type.value) != int(std::lround(*value)))
                    continue;
                signalHover.emitSignal(HoverLabel{type.name, type.color});
                return;
            }
        }
    }
    signalHover.emitSignal(std::nullopt);
}

// Reached from activation, frame changes and layer edits, so it may be called many times in quick
// succession.
void PointerLogic::startStatsThreads()
{
    m_statistics.startStatsThreads();
}

void PointerLogic::stopStatsThreads()
{
    m_statistics.stopStatsThreads();
}

void PointerLogic::deliver(int kind, const std::unordered_map<int, Statistics> &statistics)
{
    m_statistics.deliver(kind, statistics);
}

}  // namespace Quarvex
