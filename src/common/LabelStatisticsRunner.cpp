#include "LabelStatisticsRunner.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/LabelStatistics.h>

#include <QMetaObject>

#include <mutex>
#include <set>

namespace Quarvex::Utils {

namespace {

// Carries a stop request of the stoppable thread into the computation: every task it reports
// to is marked cancelled at its next update once the thread is asked to stop.
class StoppableThreadProgress : public Progress
{
protected:
    void onTaskAdded(Task *task) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.insert(task);
    }
    void onTaskUpdated(Task *task) override
    {
        if (Threading::StoppableThread::isStopRequested())
            task->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task *) override { return false; }
    void onTaskRemoved(Task *task) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.erase(task);
    }

private:
    std::mutex m_mutex;
    std::set<const Task *> m_tasks;
};

std::optional<IntensityMapping> mappingOf(const SharedImageSet &image, int index)
{
    if (const auto *c = image.components().get<RealWorldMappingDataComponent>()) {
        const auto &mappings = c->getMappings();
        if (index >= 0 && size_t(index) < mappings.size()) {
            const auto &m = mappings[size_t(index)];
            return IntensityMapping{m.slope, m.intercept, m.unit};
        }
    }
    return std::nullopt;
}

std::function<double(double)> transformOf(const std::optional<IntensityMapping> &mapping)
{
    if (!mapping)
        return {};
    return [slope = mapping->slope, intercept = mapping->intercept](double v) {
        return slope * v + intercept;
    };
}

// A set holding one frame whose pixels are shared copy-on-write with `frame`: nothing is copied
// unless the frame is written while the set lives.
std::shared_ptr<SharedImageSet> shareOfFrame(const SharedImage &frame)
{
    return std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(frame.share()));
}

const SharedImage *labelFrame(const SharedImageSet &labelMap, int index)
{
    const SharedImage *frame = labelMap.get(index);
    return frame ? frame : (labelMap.size() == 1 ? labelMap.get(0) : nullptr);
}

}  // namespace

LabelStatisticsRunner::LabelStatisticsRunner(Delivery deliver, QObject *parent)
    : QObject(parent)
    , m_deliver(std::move(deliver))
{
}

LabelStatisticsRunner::~LabelStatisticsRunner()
{
    stop();
}

void LabelStatisticsRunner::stop()
{
    ++m_generation;
    // The destructor of each thread requests its stop and joins it.
    m_threads.clear();
}

bool LabelStatisticsRunner::isRunning() const
{
    for (const auto &thread : m_threads) {
        if (thread->isRunning())
            return true;
    }
    return false;
}

void LabelStatisticsRunner::post(uint64_t generation, Kind kind, StatisticsMap result)
{
    // Queued with this object as context: dropped when it is gone, and dropped when a newer
    // request was made meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, generation, kind, result = std::move(result)] {
            if (generation == m_generation)
                m_deliver(kind, result);
        },
        Qt::QueuedConnection);
}

LabelStatisticsRunner::Mode LabelStatisticsRunner::start(const Request &request)
{
    stop();
    const uint64_t generation = m_generation;
    const SharedImage *focus = request.image ? request.image->get(-1) : nullptr;
    if (!focus || !focus->mem())
        return Mode::Nothing;
    const ImageDescriptor &d = focus->descriptor();
    const uint64_t values
        = uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.slices) * uint64_t(d.channels);
    const std::optional<IntensityMapping> mapping = mappingOf(*request.image, request.mappingIndex);
    const int focusIndex = std::max(request.image->selection().focus(), 0);

    if (values <= kSynchronousLimit) {
        if (request.labelMap) {
            auto result = computeLabelStatistics(*request.image, {request.labelMap}, mapping,
                                                 request.channel, nullptr);
            if (result.size() == 1)
                m_deliver(Kind::LabelMap, result.front());
        }
        if (request.boxes) {
            m_deliver(Kind::BoundingBoxes, request.boxes->empty()
                                               ? StatisticsMap()
                                               : computeLabelStatisticsFromBoundingBox(
                                                   request.image, *request.boxes,
                                                   transformOf(mapping), request.channel, nullptr));
        }
        return Mode::Synchronous;
    }

    // Taken here, on the thread that owns the data: the image and the label map shared
    // copy-on-write, so nothing is copied now and an edit made meanwhile gives the edited frame
    // pixels of its own (writers ask for write access for each batch of writes). Each worker
    // lets go of both when it is done, so neither outlives the run.
    std::shared_ptr<const SharedImageSet> image = shareOfFrame(*focus);
    const int channel = request.channel;
    if (request.labelMap) {
        if (const SharedImage *frame = labelFrame(*request.labelMap, focusIndex)) {
            std::shared_ptr<const SharedImageSet> labels = shareOfFrame(*frame);
            m_threads.push_back(std::make_unique<Threading::StoppableThread>(
                [this, generation, image, labels, mapping, channel]() mutable {
                    Threading::setCurrentThreadName("LabelStatistics");
                    Threading::lowerCurrentThreadPriority();
                    StoppableThreadProgress progress;
                    auto result = computeLabelStatistics(*image, {labels.get()}, mapping, channel,
                                                         &progress, 0);
                    image.reset();
                    labels.reset();
                    if (result.size() == 1 && !Threading::StoppableThread::isStopRequested())
                        post(generation, Kind::LabelMap, std::move(result.front()));
                }));
        }
    }
    if (request.boxes) {
        if (request.boxes->empty()) {
            m_deliver(Kind::BoundingBoxes, StatisticsMap());
        } else {
            m_threads.push_back(std::make_unique<Threading::StoppableThread>(
                [this, generation, image, boxes = *request.boxes, mapping, channel]() mutable {
                    Threading::setCurrentThreadName("BoxStatistics");
                    Threading::lowerCurrentThreadPriority();
                    StoppableThreadProgress progress;
                    auto result = computeLabelStatisticsFromBoundingBox(
                        image.get(), boxes, transformOf(mapping), channel, &progress);
                    image.reset();
                    if (!Threading::StoppableThread::isStopRequested())
                        post(generation, Kind::BoundingBoxes, std::move(result));
                }));
        }
    }
    image.reset();
    return Mode::Background;
}

}  // namespace Quarvex::Utils
