#include "WatershedFlood.h"

#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace Quarvex::Seg {

/// The seeds of the crop as the label map held them at the last start, with the number of voxels
/// of each value. A start copies only what was written since (a stroke's box), so that the GUI
/// thread never copies the volume for a run; the worker takes its own copy from here, under the
/// mutex.
struct WatershedTool::SeedCache
{
    std::mutex mutex;
    std::weak_ptr<const SharedImage> frame;
    uint64_t version = 0;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    std::vector<uint8_t> seeds;  // x fastest
    std::array<uint64_t, 256> counts{};
};

/// What a worker computes on: the seeds (copied from the cache on the worker, the user keeps
/// painting), the image frame shared read-only.
struct Job
{
    uint64_t generation = 0;
    int frame = 0;
    detail::FloodJob flood;
    std::array<bool, 256> locked{};
    std::atomic<bool> abort{false};
    std::shared_ptr<WatershedTool::SeedCache> seeds;
    /// Set when the seed cache is brought up to date on the worker (its first filling copies the
    /// whole crop, which the GUI thread must not wait for): the label frame, its pixels as they
    /// were at the start (shared copy-on-write until the seeds are copied: the user may paint on
    /// meanwhile) and its version then; the checks for enough kinds of seed are made there too.
    std::shared_ptr<const SharedImage> labelsToCopy;
    std::shared_ptr<const SharedImage> labelPixels;
    uint64_t labelVersion = 0;
    /// The label frame's grid: the preview is built on the worker in it.
    ImageDescriptor labelDescriptor;
};

struct WatershedTool::Result
{
    int frame = 0;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    std::vector<uint8_t> labels;
    /// The whole frame as the preview shows it (background seeds as 0), made by the worker;
    /// taken over by the preview the first time it shows this result.
    std::unique_ptr<MemImage> previewPixels;
};

struct WatershedTool::Shared
{
    /// Recursive: a receiver called from a worker under it may ask the tool (isIdle()).
    std::recursive_mutex mutex;
    /// Cleared by the tool's destructor: from then on no worker touches the tool.
    bool alive = true;
    WatershedTool *tool = nullptr;
    /// The newest job's number; older jobs stay silent.
    uint64_t generation = 0;
    std::shared_ptr<Job> current;
    bool busy = false;
    std::shared_ptr<Result> result;
};

namespace {

/// Workers of destroyed tools, joined when they have ended and at the latest at exit, so that
/// no destructor waits for an aborted computation.
class RetiredWorkers
{
public:
    static RetiredWorkers &instance()
    {
        static RetiredWorkers workers;
        return workers;
    }
    ~RetiredWorkers()
    {
        for (Entry &e : m_entries)
            if (e.thread.joinable())
                e.thread.join();
    }
    void retire(std::thread thread, std::shared_ptr<std::atomic<bool>> done)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](Entry &e) {
                                           if (!e.done->load())
                                               return false;
                                           e.thread.join();
                                           return true;
                                       }),
                        m_entries.end());
        m_entries.push_back({std::move(thread), std::move(done)});
    }

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

/// The standard deviation before the gradient, in mm: one voxel of the finest axis, widened by
/// the input smoothing (a tenth of a voxel per step).
double sigmaFor(const Eigen::Vector3d &spacing, int smoothing)
{
    const double voxel = spacing.minCoeff();
    const double extra = 0.1 * double(smoothing) * voxel;
    return std::sqrt(voxel * voxel + extra * extra);
}

/// Copies the box [lower, upper] (inclusive, inside the crop) of the label frame into the
/// cache's seeds, keeping the counts.
void copySeeds(WatershedTool::SeedCache &cache, const uint8_t *labels, const ImageDescriptor &d,
               const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    const std::size_t width = std::size_t(upper.x() - lower.x() + 1);
    for (int z = lower.z(); z <= upper.z(); ++z)
        for (int y = lower.y(); y <= upper.y(); ++y) {
            const uint8_t *in = labels + std::size_t(lower.x())
                                + std::size_t(d.width)
                                      * (std::size_t(y) + std::size_t(d.height) * std::size_t(z));
            uint8_t *out
                = cache.seeds.data() + std::size_t(lower.x() - cache.offset.x())
                  + std::size_t(cache.extent.x())
                        * (std::size_t(y - cache.offset.y())
                           + std::size_t(cache.extent.y()) * std::size_t(z - cache.offset.z()));
            for (std::size_t i = 0; i < width; ++i) {
                --cache.counts[out[i]];
                ++cache.counts[in[i]];
            }
            std::memcpy(out, in, width);
        }
}

/// The part of the crop written since the cache was filled (empty when nothing was), or nothing
/// when the cache must be filled anew (another frame, another crop, or the first start).
/// Under the cache's mutex.
std::optional<SharedImage::VoxelBox>
changedSinceCache(const WatershedTool::SeedCache &cache,
                  const std::shared_ptr<const SharedImage> &labels, const detail::FloodJob &flood)
{
    if (cache.frame.lock() != labels || cache.offset != flood.offset
        || cache.extent != flood.extent)
        return std::nullopt;
    const uint64_t version = labels->memVersion();
    return version == cache.version ? SharedImage::VoxelBox()
                                    : labels->changedRegionSince(cache.version);
}

/// Brings the cache up to date with the label frame (`changed` from changedSinceCache()) and
/// says which values are seeds that take part (present and not locked). The seeds are read from
/// `pixels`, the frame's pixels at `version`: the frame itself, or a share of it taken then, so
/// that writes made since (a later version) are copied at the next refresh. Under the cache's
/// mutex.
std::array<bool, 256> refreshSeeds(WatershedTool::SeedCache &cache,
                                   const std::shared_ptr<const SharedImage> &labels,
                                   const SharedImage &pixels, uint64_t version,
                                   const detail::FloodJob &flood,
                                   const std::optional<SharedImage::VoxelBox> &changed,
                                   const std::array<bool, 256> &locked)
{
    const ImageDescriptor &d = labels->descriptor();
    const Eigen::Vector3i last = flood.offset + flood.extent - Eigen::Vector3i::Ones();
    const auto *values = static_cast<const uint8_t *>(pixels.mem()->rawPointer());
    if (!changed) {
        cache.offset = flood.offset;
        cache.extent = flood.extent;
        cache.seeds.assign(std::size_t(flood.extent.x()) * std::size_t(flood.extent.y())
                               * std::size_t(flood.extent.z()),
                           0);
        cache.counts = {};
        cache.counts[0] = cache.seeds.size();
        copySeeds(cache, values, d, flood.offset, last);
    } else if (!changed->empty()) {
        const Eigen::Vector3i lower = changed->lower.cwiseMax(flood.offset);
        const Eigen::Vector3i upper = changed->upper.cwiseMin(last);
        if ((lower.array() <= upper.array()).all())
            copySeeds(cache, values, d, lower, upper);
    }
    cache.frame = labels;
    cache.version = version;
    std::array<bool, 256> seen{};
    for (int v = 1; v < 256; ++v)
        seen[std::size_t(v)] = cache.counts[std::size_t(v)] > 0 && !locked[std::size_t(v)];
    return seen;
}

/// Why seeds are not enough to start (a StopReason), or Completed when they are.
int seedShortage(const std::array<bool, 256> &seen)
{
    if (!seen[WatershedTool::kBackground])
        return WatershedTool::NoBackgroundSeeds;
    if (std::count(seen.begin(), seen.end(), true) < 2)
        return WatershedTool::TooFewLabels;
    return WatershedTool::Completed;
}

/// The preview's pixels of a result: the whole label frame's grid, the result in its box with
/// background seeds as 0, 0 elsewhere.
std::unique_ptr<MemImage> previewPixels(const ImageDescriptor &d, const Eigen::Vector3i &offset,
                                        const Eigen::Vector3i &extent,
                                        const std::vector<uint8_t> &labels)
{
    ImageDescriptor pd(PixelType::UInt8, d.width, d.height, d.slices);
    pd.setSpacing(d.spacing, d.isMetric);
    std::unique_ptr<MemImage> pixels = TypedImage<uint8_t>::zeros(pd);
    auto *out = static_cast<uint8_t *>(pixels->rawPointer());
    std::size_t i = 0;
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y) {
            uint8_t *row = out + std::size_t(offset.x())
                           + std::size_t(d.width)
                                 * (std::size_t(y + offset.y())
                                    + std::size_t(d.height) * std::size_t(z + offset.z()));
            for (int x = 0; x < extent.x(); ++x, ++i) {
                const uint8_t r = labels[i];
                row[x] = r == WatershedTool::kBackground ? 0 : r;
            }
        }
    return pixels;
}

}  // namespace

WatershedTool::WatershedTool(const SharedImageSet *image, SharedImageSet *labelMap,
                             DisplayWidgetMultiAdapter display)
    : m_image(image)
    , m_labelMap(labelMap)
    , m_display(display)
    , m_shared(std::make_shared<Shared>())
    , m_seeds(std::make_shared<SeedCache>())
{
    m_shared->tool = this;
}

WatershedTool::~WatershedTool()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        m_shared->alive = false;
        m_shared->tool = nullptr;
        if (m_shared->current)
            m_shared->current->abort = true;
    }
    if (m_worker.joinable())
        RetiredWorkers::instance().retire(std::move(m_worker), m_workerDone);
    if (m_preview)
        for (const InteractiveViewAdapter &view : m_display.views())
            view.hideData(m_preview.get());
    m_display.update();
}

void WatershedTool::enable()
{
    m_enabled = true;
    updatePreview();
}

bool WatershedTool::isIdle() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    return !m_shared->busy;
}

void WatershedTool::abortComputation(bool wait)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        if (m_shared->current)
            m_shared->current->abort = true;
        m_shared->busy = false;
    }
    if (wait && m_worker.joinable())
        m_worker.join();
}

void WatershedTool::startComputation()
{
    // The running computation ends on its own; from now on it reports nothing.
    uint64_t generation = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        if (m_shared->current)
            m_shared->current->abort = true;
        m_shared->current.reset();
        m_shared->busy = false;
        generation = ++m_shared->generation;
    }
    // Read access only: asking the image or the label map for write access here would copy
    // frames that a view's worker shares, and make every view show them anew.
    const std::shared_ptr<const SharedImage> image = m_image ? m_image->getShared() : nullptr;
    const std::shared_ptr<const SharedImage> labels
        = m_labelMap ? m_labelMap->getShared() : nullptr;
    if (!image || !labels || !image->mem() || !labels->mem()
        || labels->mem()->descriptor().pixelType != PixelType::UInt8) {
        signalStopped(Failed);
        return;
    }
    const ImageDescriptor &d = labels->descriptor();
    const ImageDescriptor &id = image->descriptor();
    if (id.width != d.width || id.height != d.height || id.slices != d.slices) {
        signalStopped(Failed);
        return;
    }
    auto job = std::make_shared<Job>();
    job->generation = generation;
    job->frame = m_labelMap->selection().focus();
    job->locked = m_locked;
    job->seeds = m_seeds;
    job->labelDescriptor = d;
    detail::FloodJob &flood = job->flood;
    flood.image = image;
    flood.abort = &job->abort;
    flood.sigmaMM = sigmaFor(id.spacing.cwiseMax(1e-6), m_smoothing);
    const Eigen::Vector3i dims(d.width, d.height, d.slices);
    if ((m_cropExtent.array() >= 1).all()) {
        flood.offset = m_cropOffset.cwiseMax(0).cwiseMin(dims - Eigen::Vector3i::Ones());
        flood.extent = m_cropExtent.cwiseMin(dims - flood.offset);
    } else {
        flood.extent = dims;
    }
    // The seeds of the crop: only what changed since the last start is copied here. Filling the
    // cache anew copies the whole crop, and so does the worker, as it does when a worker still
    // holds the cache; the worker then also makes the checks below. The worker makes its own
    // copy of the seeds, where locked labels neither grow nor get overwritten (see applyResult).
    {
        SeedCache &cache = *m_seeds;
        std::unique_lock<std::mutex> lock(cache.mutex, std::try_to_lock);
        std::optional<SharedImage::VoxelBox> changed;
        if (lock.owns_lock())
            changed = changedSinceCache(cache, labels, flood);
        if (changed) {
            const int shortage = seedShortage(refreshSeeds(
                cache, labels, *labels, labels->memVersion(), flood, changed, m_locked));
            if (shortage != Completed) {
                lock.unlock();
                signalStopped(shortage);
                return;
            }
        } else {
            job->labelsToCopy = labels;
            job->labelVersion = labels->memVersion();
            job->labelPixels = std::shared_ptr<const SharedImage>(labels->share());
        }
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        m_shared->current = job;
        m_shared->busy = true;
    }
    // The new worker waits, on its own thread, for the one it replaces.
    std::thread previous = std::move(m_worker);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workerDone = done;
    m_worker
        = std::thread([shared = m_shared, job, previous = std::move(previous), done]() mutable {
              // Below the GUI thread's priority, as are the threads it starts: a run takes every
              // core for seconds, and the window must stay responsive meanwhile.
              Threading::lowerCurrentThreadPriority();
              if (previous.joinable())
                  previous.join();
              run(shared, job);
              done->store(true);
          });
}

void WatershedTool::run(const std::shared_ptr<Shared> &shared, const std::shared_ptr<Job> &job)
{
    // Notifications reach the tool's receivers only while the tool lives and the job is its
    // newest; the lock keeps the tool alive for the call.
    const auto notify = [&](const auto &emit) {
        const std::lock_guard<std::recursive_mutex> lock(shared->mutex);
        if (shared->alive && shared->generation == job->generation)
            emit(*shared->tool);
    };
    if (job->labelsToCopy) {
        int shortage = Completed;
        {
            SeedCache &cache = *job->seeds;
            const std::lock_guard<std::mutex> lock(cache.mutex);
            if (!job->abort.load())
                shortage = seedShortage(refreshSeeds(
                    cache, job->labelsToCopy, *job->labelPixels, job->labelVersion, job->flood,
                    changedSinceCache(cache, job->labelsToCopy, job->flood), job->locked));
        }
        // The frame is the user's again: a stroke from now on writes it without a copy.
        job->labelsToCopy.reset();
        job->labelPixels.reset();
        if (shortage != Completed && !job->abort.load()) {
            {
                const std::lock_guard<std::recursive_mutex> lock(shared->mutex);
                if (shared->generation == job->generation) {
                    shared->busy = false;
                    shared->current.reset();
                }
            }
            job->flood.image.reset();
            notify([shortage](WatershedTool &tool) { tool.signalStopped(shortage); });
            return;
        }
    }
    notify([](WatershedTool &tool) { tool.signalStarted(); });
    const std::function<void(double)> progress = [&](double p) {
        const int percent = int(std::lround(std::clamp(p, 0.0, 1.0) * 100.0));
        notify([percent](WatershedTool &tool) { tool.signalProgress(percent, 100); });
    };
    if (!job->abort.load()) {
        // The worker's own copy of the seeds, locked labels taken out.
        SeedCache &cache = *job->seeds;
        const std::lock_guard<std::mutex> lock(cache.mutex);
        detail::FloodJob &flood = job->flood;
        flood.labels.resize(cache.seeds.size());
        const uint8_t *in = cache.seeds.data();
        uint8_t *out = flood.labels.data();
        for (std::size_t i = 0, n = cache.seeds.size(); i < n; ++i)
            out[i] = job->locked[in[i]] ? uint8_t(0) : in[i];
    }
    job->seeds.reset();
    int reason = Completed;
    if (!job->abort.load()) {
        switch (detail::flood(job->flood, progress)) {
        case detail::FloodOutcome::Completed:
            reason = job->abort.load() ? Aborted : Completed;
            break;
        case detail::FloodOutcome::Aborted:
            reason = Aborted;
            break;
        case detail::FloodOutcome::Failed:
            reason = Failed;
            break;
        }
    } else {
        reason = Aborted;
    }
    bool preview = false;
    std::shared_ptr<Result> pending;
    if (reason == Completed && !job->abort.load()) {
        // The preview's pixels are made here, so that the GUI thread only shows them.
        auto result = std::make_shared<Result>();
        result->frame = job->frame;
        result->offset = job->flood.offset;
        result->extent = job->flood.extent;
        result->previewPixels = previewPixels(job->labelDescriptor, job->flood.offset,
                                              job->flood.extent, job->flood.labels);
        result->labels = std::move(job->flood.labels);
        pending = std::move(result);
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(shared->mutex);
        const bool newest = shared->generation == job->generation;
        if (newest && pending && !job->abort.load()) {
            shared->result = std::move(pending);
            preview = true;
        }
        if (newest) {
            shared->busy = false;
            shared->current.reset();
        }
    }
    job->flood.image.reset();
    std::vector<uint8_t>().swap(job->flood.labels);
    // The preview belongs to the GUI thread.
    if (preview)
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [shared] {
                    if (shared->alive && shared->tool)
                        shared->tool->updatePreview();
                },
                Qt::QueuedConnection);
    notify([reason](WatershedTool &tool) { tool.signalStopped(reason); });
}

bool WatershedTool::hasResult() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    return m_shared->result != nullptr;
}

int WatershedTool::resultFrame() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    return m_shared->result ? m_shared->result->frame : -1;
}

void WatershedTool::discardResult()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        m_shared->result.reset();
    }
    updatePreview();
}

bool WatershedTool::applyResult()
{
    std::shared_ptr<Result> result;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        result = m_shared->result;
    }
    SharedImage *frame = result && m_labelMap ? m_labelMap->get(result->frame) : nullptr;
    if (!frame || !std::as_const(*frame).mem())
        return false;
    const ImageDescriptor &d = frame->descriptor();
    const Eigen::Vector3i lower = result->offset;
    const Eigen::Vector3i upper = result->offset + result->extent - Eigen::Vector3i::Ones();
    auto *out = static_cast<uint8_t *>(frame->mem(lower, upper)->rawPointer());
    std::size_t i = 0;
    for (int z = 0; z < result->extent.z(); ++z)
        for (int y = 0; y < result->extent.y(); ++y)
            for (int x = 0; x < result->extent.x(); ++x, ++i) {
                uint8_t &v = out[std::size_t(x + lower.x())
                                 + std::size_t(d.width)
                                       * (std::size_t(y + lower.y())
                                          + std::size_t(d.height) * (z + lower.z()))];
                if (m_locked[v])
                    continue;
                const uint8_t r = result->labels[i];
                v = r == kBackground ? 0 : r;
            }
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        if (m_shared->result == result)
            m_shared->result.reset();
    }
    updatePreview();
    return true;
}

bool WatershedTool::removeSeedsFromLabelMap(int frame)
{
    SharedImage *image = m_labelMap ? m_labelMap->get(frame) : nullptr;
    const MemImage *mem = image ? std::as_const(*image).mem() : nullptr;
    if (!mem)
        return false;
    const auto *p = static_cast<const uint8_t *>(mem->rawPointer());
    if (std::find(p, p + mem->elements(), kBackground) == p + mem->elements())
        return false;
    auto *out = static_cast<uint8_t *>(image->mem()->rawPointer());
    std::replace(out, out + mem->elements(), kBackground, uint8_t(0));
    return true;
}

bool WatershedTool::setBackgroundSeeds(const SharedImageSet &seeds, Progress *)
{
    SharedImage *frame = m_labelMap ? m_labelMap->get() : nullptr;
    const SharedImage *source = seeds.get();
    if (!frame || !source || !source->mem() || !std::as_const(*frame).mem())
        return false;
    const ImageDescriptor &d = frame->descriptor();
    const ImageDescriptor &sd = source->descriptor();
    if (d.width != sd.width || d.height != sd.height || d.slices != sd.slices
        || sd.pixelType != PixelType::UInt8)
        return false;
    const auto *in = static_cast<const uint8_t *>(source->mem()->rawPointer());
    auto *out = static_cast<uint8_t *>(frame->mem()->rawPointer());
    const std::size_t voxels = std::size_t(d.width) * d.height * d.slices;
    for (std::size_t i = 0; i < voxels; ++i)
        if (in[i * std::size_t(sd.channels)] != 0 && out[i] == 0)
            out[i] = kBackground;
    return true;
}

void WatershedTool::setCropRegion(const Eigen::Vector3i &extent, const Eigen::Vector3i &offset)
{
    m_cropExtent = extent;
    m_cropOffset = offset;
}

void WatershedTool::setInputSmoothing(int amount)
{
    m_smoothing = std::max(0, amount);
}

void WatershedTool::setLocking(uint8_t value, bool locked)
{
    m_locked[value] = locked;
}

void WatershedTool::setPreviewOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    if (m_preview)
        m_preview->components().getOrCreate<DisplayOptions2d>()->setAlpha(m_opacity);
}

void WatershedTool::setPreviewLightnessShift(double shift)
{
    m_lightness = shift;
}

void WatershedTool::setShow3DPreview(bool show)
{
    m_show3D = show;
}

void WatershedTool::setUseWindowLevel(bool use)
{
    m_useWindowLevel = use;
}

void WatershedTool::updatePreview()
{
    std::shared_ptr<Result> result;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        result = m_shared->result;
    }
    const SharedImage *frame = m_labelMap ? m_labelMap->get() : nullptr;
    if (!m_enabled || !result || !frame) {
        if (m_preview)
            for (const InteractiveViewAdapter &view : m_display.views())
                view.hideData(m_preview.get());
        m_preview.reset();
        m_display.update();
        return;
    }
    // The worker made the result's pixels; a result shown before (or made elsewhere) is laid
    // out here.
    std::unique_ptr<MemImage> pixels;
    {
        const std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        pixels = std::move(result->previewPixels);
    }
    if (!pixels && (!m_preview || m_previewOf.lock() != result))
        pixels = previewPixels(frame->descriptor(), result->offset, result->extent, result->labels);
    m_previewOf = result;
    if (!m_preview) {
        m_preview = std::make_unique<SharedImageSet>(
            std::make_shared<SharedImage>(std::move(pixels), frame->matrix()));
        m_preview->setModality(Modality::Label);
        m_preview->setName("Segmentation preview");
        for (const InteractiveViewAdapter &view : m_display.views(
                 DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews
                 | (m_show3D ? DisplayWidgetMultiAdapter::Views3D : 0)))
            if (view.acceptsData(*m_preview))
                view.showData(m_preview.get());
    } else if (pixels) {
        m_preview->get()->update(std::move(pixels));
    }
    // The label map's colours, lightened so that the preview stands apart from painted labels.
    std::map<int, LabelDataComponent::LabelConfig> configs;
    if (const auto *labels = m_labelMap->components().get<LabelDataComponent>())
        configs = labels->labelConfigs();
    for (auto &[value, config] : configs)
        for (int c = 0; c < 3; ++c)
            config.color[c] = std::clamp(config.color[c] + m_lightness, 0.0, 1.0);
    configs.erase(kBackground);
    m_preview->components().getOrCreate<LabelDataComponent>()->setLabelConfigs(configs);
    m_preview->components().getOrCreate<DisplayOptions2d>()->setAlpha(m_opacity);
    m_display.update();
}

}  // namespace Quarvex::Seg
