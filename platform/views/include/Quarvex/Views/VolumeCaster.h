#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QImage>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Quarvex::GUI {

/// Casts volume pictures with CpuVolumeRenderer on a thread of its own, so that the thread that
/// asks for them (the GUI thread) never waits for one. One cast at a time: a new request cancels
/// the cast under way, and only the newest finished picture is kept. request() takes the item's
/// frames as copy-on-write shares (SharedImage::share) on the asking thread, so the worker never
/// reads pixels that their owner may write. An interaction picture (low quality) under way is
/// finished rather than cancelled by the next interaction request. A request may name a finished
/// picture and the part of it that can have changed: only that part is cast anew. The worker's
/// threads run below the priority of the process's others, so that a cast never takes the cores
/// the window needs. Created, asked and destroyed on one thread; the `ready` callback runs on the
/// worker thread.
class VolumeCaster
{
public:
    /// A finished picture (premultiplied ARGB32) and the number of the request it answers.
    struct Picture
    {
        QImage image;
        uint64_t request = 0;
        /// One byte per pixel: whether its ray met a shown label surface (null when the cast
        /// was not the ray caster's own).
        std::shared_ptr<const std::vector<uint8_t>> labelMet;
    };
    /// A finished picture of the same size, view and volume that differs from the one asked for
    /// only inside `region` (its pixels), and there only where `labelMetOnly` picks pixels whose
    /// ray met a label surface (labels no longer shown).
    struct Base
    {
        Picture picture;
        QRect region;
        bool labelMetOnly = false;
    };
    /// The cast of a request: a null image when cancelled. By default CpuVolumeRenderer::render
    /// on threads of its own; tests put a cast they hold in its place.
    using Cast = std::function<QImage(const GL::VolumeItem &item, const GL::ViewState &state,
                                      int maxSize, const std::atomic<bool> &cancel)>;

    explicit VolumeCaster(std::function<void()> ready, Cast cast = {});
    /// Cancels the cast under way and waits for the worker to end.
    ~VolumeCaster();
    VolumeCaster(const VolumeCaster &) = delete;
    VolumeCaster &operator=(const VolumeCaster &) = delete;

    /// Asks for `item` as `state` sees it, at most `maxSize` pixels along the longer side (see
    /// CpuVolumeRenderer::render); returns the request's number (rising from 1). The request
    /// waiting, if any, is dropped, and the one under way cancelled.
    uint64_t request(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize,
                     std::optional<Base> base = std::nullopt);
    /// Drops the request waiting or under way; the shares of its frames go with it.
    void cancel();
    /// The newest finished picture not taken yet.
    std::optional<Picture> take();

    /// `item` with its frames (image and labels) shared copy-on-write: a snapshot that another
    /// thread may read while the frames' owner writes on.
    static std::shared_ptr<const GL::VolumeItem> snapshot(const GL::VolumeItem &item);

private:
    struct Job
    {
        std::shared_ptr<const GL::VolumeItem> item;
        GL::ViewState state;
        int maxSize = 0;
        uint64_t request = 0;
        std::optional<Base> base;
    };
    void run();
    /// The picture of a job, cast by the ray caster (a part of its base only, if it has one).
    Picture castJob(const Job &job);

    std::function<void()> m_ready;
    Cast m_cast;  // a cast the tests hold; null: the ray caster's own
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_waiting;       // guarded by m_mutex
    std::optional<Picture> m_finished;  // guarded by m_mutex
    bool m_busy = false;                // a cast is under way; guarded by m_mutex
    bool m_busyLowQuality = false;      // of an interaction picture; guarded by m_mutex
    bool m_stop = false;                // guarded by m_mutex
    uint64_t m_requests = 0;
    std::atomic<bool> m_cancel{false};  // stops the cast under way; set under m_mutex
    std::thread m_worker;
};

}  // namespace Quarvex::GUI
