#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/VolumeCaster.h>

#include <algorithm>
#include <utility>

namespace Quarvex::GUI {

namespace {

/// Threads of a cast: every core but one, which stays with the GUI thread.
int castThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()) - 1);
}

std::shared_ptr<const SharedImage> shared(const std::shared_ptr<const SharedImage> &frame)
{
    return frame ? std::shared_ptr<const SharedImage>(frame->share()) : nullptr;
}

}  // namespace

VolumeCaster::VolumeCaster(std::function<void()> ready, Cast cast)
    : m_ready(std::move(ready))
    , m_cast(std::move(cast))
{
    if (!m_cast)
        m_cast = [](const GL::VolumeItem &item, const GL::ViewState &state, int maxSize,
                    const std::atomic<bool> &cancel) {
            return CpuVolumeRenderer::render(item, state, maxSize,
                                             VolumeCastControl{castThreads(), &cancel, true});
        };
    m_worker = std::thread([this] { run(); });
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

uint64_t VolumeCaster::request(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize)
{
    Job job{snapshot(item), state, maxSize, ++m_requests};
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
        QImage image = m_cast(*job.item, job.state, job.maxSize, m_cancel);
        // The frames' shares go before the picture is announced: a writer of the frames need
        // not copy their pixels once the cast is done.
        job.item.reset();
        lock.lock();
        m_busy = false;
        if (image.isNull() || m_cancel.load())
            continue;
        m_finished = Picture{std::move(image), job.request};
        lock.unlock();
        if (m_ready)
            m_ready();
        lock.lock();
    }
}

}  // namespace Quarvex::GUI
