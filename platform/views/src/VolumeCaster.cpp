#include "ParallelRows.h"

#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/VolumeCaster.h>

#include <algorithm>
#include <utility>

namespace Quarvex::GUI {

namespace {

/// Threads of a cast: every core the process may use. They run below the GUI thread's priority
/// (as does the worker), so the window's own work and its drawing take a core whenever they
/// need one; between them the cast has the cores to itself.
int castThreads()
{
    return std::max(1, Detail::usableCores());
}

std::shared_ptr<const SharedImage> shared(const std::shared_ptr<const SharedImage> &frame)
{
    return frame ? std::shared_ptr<const SharedImage>(frame->share()) : nullptr;
}

/// The item with a label map of the cast's own, when its labels share their pixels with the
/// frame the user paints: a cast reads them for a second or more, and while it holds the share
/// the first write to the frame would copy the whole label map on the writer's (the GUI's)
/// thread. Copied here, on the worker, the share lasts only as long as the copy. A frame
/// known to be zero is not read by the cast and is left shared.
std::shared_ptr<const GL::VolumeItem> withOwnLabels(std::shared_ptr<const GL::VolumeItem> item)
{
    if (!item || !item->labels || !item->labels->image || !item->labels->image->sharesPixels()
        || item->labels->image->isKnownZero())
        return item;
    auto labels = std::make_shared<GL::VolumeLabels>(*item->labels);
    labels->image = std::shared_ptr<const SharedImage>(item->labels->image->clone());
    auto copy = std::make_shared<GL::VolumeItem>(*item);
    copy->labels = std::move(labels);
    return copy;
}

}  // namespace

VolumeCaster::VolumeCaster(std::function<void()> ready, Cast cast)
    : m_ready(std::move(ready))
    , m_cast(std::move(cast))
{
    m_worker = std::thread([this] {
        Threading::lowerCurrentThreadPriority();
        run();
    });
}

VolumeCaster::~VolumeCaster()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_cancel.store(true);
    }
    m_wake.notify_one();
    m_worker.join();
}

std::shared_ptr<const GL::VolumeItem> VolumeCaster::snapshot(const GL::VolumeItem &item)
{
    auto copy = std::make_shared<GL::VolumeItem>(item);
    copy->image = shared(item.image);
    if (item.labels) {
        auto labels = std::make_shared<GL::VolumeLabels>(*item.labels);
        labels->image = shared(item.labels->image);
        copy->labels = std::move(labels);
    }
    return copy;
}

uint64_t VolumeCaster::request(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize,
                               std::optional<Base> base)
{
    Job job{snapshot(item), state, maxSize, ++m_requests, std::move(base)};
    std::optional<Job> dropped;  // its shares are let go outside the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = std::exchange(m_waiting, std::move(job));
        // While the user drags, the interaction picture under way is finished: cancelling it
        // for every move would leave the view still until the drag pauses.
        if (m_busy && !(m_busyLowQuality && item.lowQuality))
            m_cancel.store(true);
    }
    m_wake.notify_one();
    return m_requests;
}

void VolumeCaster::cancel()
{
    std::optional<Job> dropped;  // its shares are let go outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped = std::exchange(m_waiting, std::nullopt);
    if (m_busy)
        m_cancel.store(true);
}

std::optional<VolumeCaster::Picture> VolumeCaster::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_finished, std::nullopt);
}

void VolumeCaster::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_waiting; });
        if (m_stop)
            return;
        Job job = std::move(*m_waiting);
        m_waiting.reset();
        m_cancel.store(false);
        m_busy = true;
        m_busyLowQuality = job.item->lowQuality;
        lock.unlock();
        // The old item, and with it the share of the painted frame, goes as soon as the copy is
        // made.
        job.item = withOwnLabels(std::move(job.item));
        Picture picture = castJob(job);
        // The frames' shares go before the picture is announced: a writer of the frames need
        // not copy their pixels once the cast is done.
        job.item.reset();
        job.base.reset();
        lock.lock();
        m_busy = false;
        if (picture.image.isNull() || m_cancel.load())
            continue;
        m_finished = std::move(picture);
        lock.unlock();
        if (m_ready)
            m_ready();
        lock.lock();
    }
}

VolumeCaster::Picture VolumeCaster::castJob(const Job &job)
{
    Picture picture;
    picture.request = job.request;
    if (m_cast) {
        picture.image = m_cast(*job.item, job.state, job.maxSize, m_cancel);
        return picture;
    }
    VolumeCastControl control{castThreads(), &m_cancel, true, true};
    auto met = std::make_shared<std::vector<uint8_t>>();
    control.labelMet = met.get();
    const QSize size = CpuVolumeRenderer::castSize(job.state, job.maxSize);
    const Base *base = job.base ? &*job.base : nullptr;
    if (base && base->picture.image.size() == size && !size.isEmpty()) {
        // The base's pixels are copied, then its changed part is cast over them.
        picture.image = base->picture.image.copy();
        if (base->picture.labelMet)
            *met = *base->picture.labelMet;
        control.into = &picture.image;
        control.region = base->region;
        if (base->labelMetOnly)
            control.only = base->picture.labelMet.get();
        if (base->labelMetOnly && !control.only)
            control.region = QRect(QPoint(0, 0), size);
        if (!CpuVolumeRenderer::render(*job.item, job.state, job.maxSize, control).isNull())
            picture.labelMet = std::move(met);
        else
            picture.image = QImage();
        return picture;
    }
    picture.image = CpuVolumeRenderer::render(*job.item, job.state, job.maxSize, control);
    picture.labelMet = std::move(met);
    return picture;
}

}  // namespace Quarvex::GUI
