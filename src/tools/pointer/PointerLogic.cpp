#include "tools/pointer/PointerLogic.h"

#include "common/LabelStatisticsRunner.h"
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
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/InputEvent.h>

#include <QObject>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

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

void PointerSettings::configure(const Properties *p)
{
    Configurable::configure(p);
    if (viewsLayout < -1 || viewsLayout > 2)
        viewsLayout = -1;
}

const ToolIdentity &PointerLogic::identity()
{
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

PointerLogic::PointerLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_receiver(std::make_unique<QObject>())
    , m_layerReceiver(std::make_unique<SignalReceiver>())
    , m_imageReceiver(std::make_unique<SignalReceiver>())
{
    m_runner = std::make_unique<Utils::LabelStatisticsRunner>(
        [this](Utils::LabelStatisticsRunner::Kind kind,
               const Utils::LabelStatisticsRunner::StatisticsMap &result) {
            deliver(kind == Utils::LabelStatisticsRunner::Kind::LabelMap ? LabelMapTable : BoxTable,
                    result);
        },
        m_receiver.get());
    m_settings.viewsLayout.signalValueChanged.connect(this, [this] {
        if (m_settings.viewsLayout < 0 || m_settings.viewsLayout > 2)
            return;
        const Animations::ScopedEnabler animate(true);
        display().setLayoutMode(m_settings.viewsLayout);
    });
    frameAnnotated.signalValueChanged.connect(this, [this] {
        if (!m_following && record())
            record()->considerFrameAnnotated(uint64_t(focusFrame()), frameAnnotated);
    });
    for (Table t : {LabelMapTable, BoxTable})
        for (Parameter<int> *choice : {&unit[std::size_t(t)], &channel[std::size_t(t)]})
            choice->signalValueChanged.connect(this, [this] { startStatsThreads(); });
    VindraSettings::settingsChanged.connect(this,
                                            [this] { signalImageInformationChanged.emitSignal(); });
}

PointerLogic::~PointerLogic()
{
    stopStatsThreads();
    disconnectAll();
}

void PointerLogic::configure(const Properties *p)
{
    m_settings.configure(p);
    m_frames.configure(p);
}

void PointerLogic::configuration(Properties *p) const
{
    m_settings.configuration(p);
    m_frames.configuration(p);
}

int PointerLogic::focusFrame() const
{
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    return image ? std::max(0, image->selection().focus()) : 0;
}

DataDescriptor *PointerLogic::record() const
{
    return dataSet() ? &dataSet()->descriptor() : nullptr;
}

void PointerLogic::followRecord()
{
    m_following = true;
    frameAnnotated = record() && record()->isConsideredAnnotated(std::size_t(focusFrame()));
    m_following = false;
}

void PointerLogic::setViewsShown(ViewKind kind, bool shown)
{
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
    m_imageReceiver->disconnectAll();
    if (!dataSet()) {
        m_accepted = {{false, false, false}};
        followRecord();
        signalDataSetChanged.emitSignal();
        return;
    }
    SharedImageSet &image = *dataSet()->image();
    for (const ViewKind kind : {Views2D, SliceViews, Views3D}) {
        const bool accepts = ViewUtils::acceptsData(viewOf(display(), kind, 0), image);
        m_accepted[std::size_t(kind)] = accepts;
        const bool wanted = kind == Views2D      ? m_settings.views2D.value()
                            : kind == SliceViews ? m_settings.viewsSlice.value()
                                                 : m_settings.views3D.value();
        for (int i = 0; i < viewCount(display(), kind); ++i)
            viewOf(display(), kind, i).setVisible(accepts && wanted);
    }
    image.selection().signalSelectionChanged.connect(m_imageReceiver.get(), [this] {
        if (!dataSet())
            return;
        startStatsThreads();
        followRecord();
    });
    project()->signalDescriptorModified.connect(m_imageReceiver.get(),
                                                [this](DataDescriptor *changed) {
                                                    if (changed && changed == record()) {
                                                        followRecord();
                                                        signalRecordChanged.emitSignal();
                                                    }
                                                });
    project()->signalTagsChanged.connect(m_imageReceiver.get(),
                                         [this] { signalTagsChanged.emitSignal(); });
    m_frames.setSize(image.size());
    followRecord();
    for (Table t : {LabelMapTable, BoxTable})
        m_tables[std::size_t(t)] = TableState();
    signalDataSetChanged.emitSignal();
}

bool PointerLogic::editable() const
{
    return dataSet() && dataSet()->isEditable();
}

QString PointerLogic::tagsToolTip() const
{
    if (!project())
        return {};
    if (project()->isReadOnly())
        return QStringLiteral("Tags cannot be changed when the project is read-only");
    if (!project()->permissions().canEditData)
        return QStringLiteral("You do not have the permission to edit tags");
    return {};
}

void PointerLogic::markRange(bool annotated)
{
    if (!dataSet())
        return;
    const auto [first, last] = m_frames.range(focusFrame());
    for (int frame = first; frame <= last; ++frame) {
        if (onlyNotAnnotated && dataSet()->hasData(std::size_t(frame)))
            continue;
        dataSet()->descriptor().considerFrameAnnotated(uint64_t(frame), annotated);
    }
}

void PointerLogic::setComment(const QString &comment)
{
    if (record())
        record()->requestCommentsChange(comment);
}

void PointerLogic::setTag(int index, TagValue value)
{
    if (record() && index >= 0)
        record()->requestTagChange(uint64_t(index), std::move(value));
}

std::vector<std::vector<Pointer::InfoRow>> PointerLogic::imageInformation() const
{
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    const auto *info = image ? image->components().get<ImageInfoDataComponent>() : nullptr;
    if (!VindraSettings().showPatientInformation.value() || !info)
        return {};
    return Pointer::imageInformationGroups(*info);
}

void PointerLogic::activate()
{
    m_layerReceiver->disconnectAll();
    if (dataSet()) {
        if (DataSet::PixelwiseData *layer = dataSet()->pixelwise())
            layer->signalDataTimestampChanged.connect(m_layerReceiver.get(),
                                                      [this](uint64_t) { startStatsThreads(); });
        if (auto *annotations = dataSet()->geometricAnnotations()) {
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
    startStatsThreads();
}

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

void PointerLogic::hover(bool primaryHeld, bool otherHeld, const Eigen::Vector3d &world)
{
    const DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    const Project::PixelwiseLayer *definition = project() ? project()->pixelwise() : nullptr;
    if (layer && definition && !primaryHeld && !otherHeld && layer->labelMap()) {
        const auto value = Seg::getValueAt(*layer->labelMap(), world);
        if (value && *value != 0) {
            for (const auto &type : definition->types()) {
                if (int(type.value) != int(std::lround(*value)))
                    continue;
                signalHover.emitSignal(HoverLabel{type.name, type.color});
                return;
            }
        }
    }
    signalHover.emitSignal(std::nullopt);
}

// ---- Statistics ---------------------------------------------------------------------------

bool PointerLogic::hasTable(Table table) const
{
    if (!project())
        return false;
    return table == LabelMapTable ? project()->pixelwise() != nullptr
                                  : project()->geometricAnnotations() != nullptr;
}

QStringList PointerLogic::unitChoices() const
{
    QStringList choices{QStringLiteral("Intensity")};
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (const auto *mapping
        = image ? image->components().get<RealWorldMappingDataComponent>() : nullptr)
        for (const auto &entry : mapping->getMappings())
            if (!entry.unit.empty())
                choices << QString::fromStdString(entry.unit);
    return choices;
}

int PointerLogic::channelCount() const
{
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    const SharedImage *focus = image ? image->get(-1) : nullptr;
    return focus ? focus->descriptor().channels : 1;
}

bool PointerLogic::scalingWarning() const
{
    return dataSet() && project() && project()->pixelwise() && dataSet()->image()
           && Pointer::hasScalingMatrix(dataSet()->image()->matrix());
}

bool PointerLogic::statisticsHint() const
{
    return std::none_of(m_tables.begin(), m_tables.end(),
                        [](const TableState &t) { return t.shown != TableState::Shown::Hidden; });
}

QString PointerLogic::sizeHeader() const
{
    return dataSet() && dataSet()->image() ? Pointer::sizeHeader(*dataSet()->image()) : QString();
}

bool PointerLogic::isComputing() const
{
    return m_runner && m_runner->isRunning();
}

void PointerLogic::stopStatsThreads()
{
    if (m_runner)
        m_runner->stop();
}

void PointerLogic::startStatsThreads()
{
    const Table choices = hasTable(LabelMapTable) ? LabelMapTable : BoxTable;
    if (!active() || !dataSet() || !hasTable(choices)) {
        signalStatisticsChanged.emitSignal();
        return;
    }
    SharedImageSet &image = *dataSet()->image();
    const SharedImage *focus = image.get(-1);
    if (!focus) {
        signalStatisticsChanged.emitSignal();
        return;
    }
    Utils::LabelStatisticsRunner::Request request;
    request.image = &image;
    // The first table's choices govern both computations; a choice counts only while offered.
    const QStringList units = unitChoices();
    request.mappingIndex = units.size() > 1 ? unit[std::size_t(choices)] - 1 : -1;
    request.channel = channelCount() >= 2 ? std::max(0, channel[std::size_t(choices)].value()) : 0;
    if (hasTable(LabelMapTable) && dataSet()->pixelwise())
        request.labelMap = dataSet()->pixelwise()->labelMap();
    if (hasTable(BoxTable)) {
        Utils::LabelledBoxes boxes;
        if (const auto *annotations = dataSet()->geometricAnnotations()) {
            const std::size_t frame = std::size_t(focusFrame());
            if (frame < annotations->data().size())
                for (const GeometricAnnotation &a : annotations->data()[frame])
                    if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry))
                        boxes.emplace_back(*box, std::size_t(a.type + 1));
        }
        request.boxes = std::move(boxes);
    }
    const ImageDescriptor &d = focus->descriptor();
    const uint64_t values
        = uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.slices) * uint64_t(d.channels);
    if (values > Utils::LabelStatisticsRunner::kSynchronousLimit)
        for (Table t : {LabelMapTable, BoxTable})
            if (hasTable(t))
                m_tables[std::size_t(t)] = TableState{TableState::Shown::Computing, {}};
    m_runner->start(request);
    signalStatisticsChanged.emitSignal();
}

void PointerLogic::deliver(int kind, const std::unordered_map<int, Statistics> &statistics)
{
    const Table table = Table(kind);
    TableState &state = m_tables[std::size_t(table)];
    state = TableState();
    if (!statistics.empty() && dataSet() && hasTable(table)) {
        state.shown = TableState::Shown::Rows;
        const std::vector<Pointer::Candidate> candidates
            = table == LabelMapTable
                  ? Pointer::labelCandidates(*project()->pixelwise())
                  : Pointer::annotationCandidates(*project()->geometricAnnotations());
        state.rows = Pointer::statisticsRows(statistics, candidates, *dataSet()->image());
    }
    signalStatisticsChanged.emitSignal();
}

void PointerLogic::centreOn(const Eigen::Vector3d &pixel)
{
    if (!dataSet() || !dataSet()->image() || !dataSet()->image()->get(-1))
        return;
    const Eigen::Vector3d world = dataSet()->image()->get(-1)->pixelToWorld(pixel);
    Seg::centerSliceViewsAt(display(), world, nullptr, true, nullptr);
}

}  // namespace Quarvex
