/*
 * Computes size and intensity statistics for the active label map and for the boxes on the shown
 * frame, and keeps the table contents a page can draw. A change of a unit or channel choice leads
 * to startStatsThreads(), which gathers one request and gives it to the runner; the results come
 * back through deliver(), which turns them into rows. Both functions end by emitting
 * signalStatisticsChanged, so a listener re-reads the state instead of receiving it. The table
 * states are the only results kept.
 */
#include "tools/pointer/PointerStatistics.h"

#include "common/LabelStatisticsRunner.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/ToolContext.h"

#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QObject>

#include <algorithm>
#include <variant>

namespace Quarvex {

PointerStatistics::PointerStatistics(const ToolContext &context)
    : m_context(context)
    , m_receiver(std::make_unique<QObject>())
{
    // The receiver is handed over as a raw pointer; it is declared before the runner, so it is
    // destroyed after it and outlives it.
    m_runner = std::make_unique<Utils::LabelStatisticsRunner>(
        [this](Utils::LabelStatisticsRunner::Kind kind,
               const Utils::LabelStatisticsRunner::StatisticsMap &result) {
            deliver(kind == Utils::LabelStatisticsRunner::Kind::LabelMap ? LabelMapTable : BoxTable,
                    result);
        },
        m_receiver.get());
    // All four parameters restart the computation, including those of the second table while the
    // first table's choices are in force.
    for (Table t : {LabelMapTable, BoxTable})
        for (Parameter<int> *choice : {&unit[std::size_t(t)], &channel[std::size_t(t)]})
            choice->signalValueChanged.connect(this, [this] { startStatsThreads(); });
}

PointerStatistics::~PointerStatistics()
{
    // Stopping comes first because the runner's callback uses this object, which must still be
    // whole when a late result arrives.
    stopStatsThreads();
    disconnectAll();
}

DataSet *PointerStatistics::dataSet() const
{
    return m_context.dataSet;
}

Project *PointerStatistics::project() const
{
    return m_context.project;
}

void PointerStatistics::clearTables()
{
    // Emits nothing by itself; the listeners learn of it from the next startStatsThreads(), which
    // emits on each of its paths.
    for (Table t : {LabelMapTable, BoxTable})
        m_tables[std::size_t(t)] = TableState();
}

bool PointerStatistics::hasTable(Table table) const
{
    if (!project())
        return false;
    // Depends on the project's layers alone, so a table can exist while no dataset is open.
    return table == LabelMapTable ? project()->pixelwise() != nullptr
                                  : project()->geometricAnnotations() != nullptr;
}

QStringList PointerStatistics::unitChoices() const
{
    // Always present and first, so a list of one entry means there is nothing to choose.
    QStringList choices{QStringLiteral("Intensity")};
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    if (const auto *mapping
        = image ? image->components().get<RealWorldMappingDataComponent>() : nullptr)
        for (const auto &entry : mapping->getMappings())
            if (!entry.unit.empty())
                choices << QString::fromStdString(entry.unit);
    return choices;
}

int PointerStatistics::channelCount() const
{
    const SharedImageSet *image = dataSet() ? dataSet()->image() : nullptr;
    const SharedImage *focus = image ? image->get(-1) : nullptr;
    return focus ? focus->descriptor().channels : 1;
}

bool PointerStatistics::scalingWarning() const
{
    // Needs a label-map layer: with only an annotation layer the answer is false even when the
    // matrix scales.
    return dataSet() && project() && project()->pixelwise() && dataSet()->image()
           && Pointer::hasScalingMatrix(dataSet()->image()->matrix());
}

bool PointerStatistics::statisticsHint() const
{
    // Without a dataset there is nothing to annotate, and so nothing to ask for.
    return dataSet() && std::none_of(m_tables.begin(), m_tables.end(), [](const TableState &t) {
               return t.shown != TableState::Shown::Hidden;
           });
}

QString PointerStatistics::sizeHeader() const
{
    return dataSet() && dataSet()->image() ? Pointer::sizeHeader(*dataSet()->image()) : QString();
}

bool PointerStatistics::isComputing() const
{
    return m_runner && m_runner->isRunning();
}

void PointerStatistics::stopStatsThreads()
{
    // The table states are left alone, so a table marked as computing stays so until clearTables()
    // or deliver() resets it.
    if (m_runner)
        m_runner->stop();
}

void PointerStatistics::startStatsThreads()
{
    const Table choices = hasTable(LabelMapTable) ? LabelMapTable : BoxTable;
    if (!m_context.active || !dataSet() || !hasTable(choices)) {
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
    // Choice 0 gives -1, the same as when no choice is offered; choice 2 gives 1.
    request.mappingIndex = units.size() > 1 ? unit[std::size_t(choices)] - 1 : -1;
    // A choice left from an image with more channels is ignored for a single-channel one, and a
    // negative choice becomes channel 0.
    request.channel = channelCount() >= 2 ? std::max(0, channel[std::size_t(choices)].value()) : 0;
    if (hasTable(LabelMapTable) && dataSet()->pixelwise())
        request.labelMap = dataSet()->pixelwise()->labelMap();
    if (hasTable(BoxTable)) {
        Utils::LabelledBoxes boxes;
        if (const auto *annotations = dataSet()->geometricAnnotations()) {
            // A negative frame would turn into a huge unsigned number and fail the size check
            // below, leaving the boxes empty.
            const std::size_t frame = std::size_t(Pointer::focusFrame(dataSet()));
            if (frame < annotations->data().size())
                for (const GeometricAnnotation &a : annotations->data()[frame])
                    if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry))
                        boxes.emplace_back(*box, std::size_t(a.type + 1));
        }
        request.boxes = std::move(boxes);
    }
    const ImageDescriptor &d = focus->descriptor();
    // Widened before multiplying: 2048 x 2048 x 512 x 2 is 2^32, which would wrap to 0 in 32 bits.
    const uint64_t values
        = uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.slices) * uint64_t(d.channels);
    // Set before start(), so that a result can only replace the placeholder. At or below the limit
    // the old rows stay until the new ones arrive.
    if (values > Utils::LabelStatisticsRunner::kSynchronousLimit)
        for (Table t : {LabelMapTable, BoxTable})
            if (hasTable(t))
                m_tables[std::size_t(t)] = TableState{TableState::Shown::Computing, {}};
    m_runner->start(request);
    signalStatisticsChanged.emitSignal();
}

void PointerStatistics::deliver(int kind, const std::unordered_map<int, Statistics> &statistics)
{
    const Table table = Table(kind);
    TableState &state = m_tables[std::size_t(table)];
    // Reset first, so an empty result, or a layer that went away during the computation, leaves
    // the table hidden.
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

void PointerStatistics::centreOn(const Eigen::Vector3d &pixel)
{
    if (!dataSet() || !dataSet()->image() || !dataSet()->image()->get(-1))
        return;
    // The position is converted with the shown frame's geometry, so it must be in that image's
    // pixel coordinates.
    const Eigen::Vector3d world = dataSet()->image()->get(-1)->pixelToWorld(pixel);
    Seg::centerSliceViewsAt(m_context.displayAdapter, world, nullptr, true, nullptr);
}

}  // namespace Quarvex
