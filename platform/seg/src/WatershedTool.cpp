#include "WatershedBackend.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace Quarvex::Seg {

/// What a worker computes on: copies taken on the GUI thread, so the worker never reads the
/// label map or the image while the user edits them.
struct Job
{
    int frame = 0;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    std::vector<float> intensities;  // the crop, x fastest
    std::vector<uint8_t> markers;    // seeds of the crop, 0 elsewhere
    int smoothing = 0;
    std::shared_ptr<std::atomic<bool>> abort;
};

struct WatershedTool::Result
{
    int frame = 0;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
    std::vector<uint8_t> labels;
};

namespace {

double elementAt(const MemImage &image, std::size_t voxel, int channels)
{
    return image.valueAtIndex(voxel * std::size_t(channels));
}

}  // namespace

WatershedTool::WatershedTool(const SharedImageSet *image, SharedImageSet *labelMap,
                             DisplayWidgetMultiAdapter display)
    : m_image(image)
    , m_labelMap(labelMap)
    , m_display(display)
    , m_alive(std::make_shared<bool>(true))
{
}

WatershedTool::~WatershedTool()
{
    abortComputation(true);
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
    return !m_running.load();
}

void WatershedTool::join()
{
    if (m_worker.joinable())
        m_worker.join();
}

void WatershedTool::abortComputation(bool wait)
{
    if (m_abort)
        m_abort->store(true);
    if (wait)
        join();
}

void WatershedTool::startComputation()
{
    abortComputation(true);
    const SharedImage *image = m_image ? m_image->get() : nullptr;
    const SharedImage *labels = m_labelMap ? m_labelMap->get() : nullptr;
    if (!image || !labels || !image->mem() || !labels->mem()) {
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
    job->frame = m_labelMap->selection().focus();
    const Eigen::Vector3i dims(d.width, d.height, d.slices);
    if ((m_cropExtent.array() >= 1).all()) {
        job->offset = m_cropOffset.cwiseMax(0).cwiseMin(dims - Eigen::Vector3i::Ones());
        job->extent = m_cropExtent.cwiseMin(dims - job->offset);
    } else {
        job->extent = dims;
    }
    job->spacing = d.spacing;
    job->smoothing = m_smoothing;
    const std::size_t count = std::size_t(job->extent.prod());
    job->intensities.resize(count);
    job->markers.resize(count);
    const auto *seeds = static_cast<const uint8_t *>(labels->mem()->rawPointer());
    const MemImage &pixels = *image->mem();
    bool background = false;
    std::array<bool, 256> seen{};
    std::size_t i = 0;
    for (int z = 0; z < job->extent.z(); ++z)
        for (int y = 0; y < job->extent.y(); ++y)
            for (int x = 0; x < job->extent.x(); ++x, ++i) {
                const std::size_t v = std::size_t(x + job->offset.x())
                                      + std::size_t(d.width)
                                            * (std::size_t(y + job->offset.y())
                                               + std::size_t(d.height) * (z + job->offset.z()));
                job->intensities[i] = float(elementAt(pixels, v, id.channels));
                // Locked labels neither grow nor get overwritten (see applyResult).
                const uint8_t s = m_locked[seeds[v]] ? 0 : seeds[v];
                job->markers[i] = s;
                background = background || s == kBackground;
                seen[s] = true;
            }
    seen[0] = false;
    const auto kinds = std::count(seen.begin(), seen.end(), true);
    if (!background) {
        signalStopped(NoBackgroundSeeds);
        return;
    }
    if (kinds < 2) {
        signalStopped(TooFewLabels);
        return;
    }
    m_abort = std::make_shared<std::atomic<bool>>(false);
    job->abort = m_abort;
    m_running = true;
    m_worker = std::thread([this, job] { run(job); });
}

void WatershedTool::run(std::shared_ptr<Job> job)
{
    signalStarted();
    int reason = Completed;
    std::vector<uint8_t> labels;
    const std::function<void(double)> progress = [this](double p) {
        signalProgress(int(std::lround(std::clamp(p, 0.0, 1.0) * 100.0)), 100);
    };
    detail::WatershedInput input;
    input.dimensions = job->extent.z() > 1 ? 3 : 2;
    for (int i = 0; i < 3; ++i) {
        input.extent[i] = job->extent[i];
        input.spacing[i] = job->spacing[i];
    }
    input.intensities = job->intensities.data();
    input.markers = job->markers.data();
    input.count = job->intensities.size();
    input.smoothing = job->smoothing;
    input.abort = job->abort.get();
    switch (detail::runWatershed(input, progress, labels)) {
    case detail::WatershedOutcome::Completed:
        if (job->abort->load())
            reason = Aborted;
        break;
    case detail::WatershedOutcome::Aborted:
        reason = Aborted;
        break;
    case detail::WatershedOutcome::Failed:
        reason = Failed;
        break;
    }
    if (reason == Completed) {
        signalProgress(100, 100);
        auto result = std::make_shared<Result>();
        result->frame = job->frame;
        result->offset = job->offset;
        result->extent = job->extent;
        result->labels = std::move(labels);
        {
            const std::lock_guard<std::mutex> lock(m_resultMutex);
            m_result = std::move(result);
        }
        // The preview belongs to the GUI thread.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            std::weak_ptr<bool> alive = m_alive;
            QMetaObject::invokeMethod(
                app,
                [this, alive] {
                    if (alive.lock())
                        updatePreview();
                },
                Qt::QueuedConnection);
        }
    }
    m_running = false;
    signalStopped(reason);
}

bool WatershedTool::hasResult() const
{
    const std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_result != nullptr;
}

void WatershedTool::discardResult()
{
    {
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        m_result.reset();
    }
    updatePreview();
}

bool WatershedTool::applyResult()
{
    std::shared_ptr<Result> result;
    {
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        result = m_result;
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
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        if (m_result == result)
            m_result.reset();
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
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        result = m_result;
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
    const ImageDescriptor &d = frame->descriptor();
    if (!m_preview) {
        ImageDescriptor pd(PixelType::UInt8, d.width, d.height, d.slices);
        pd.setSpacing(d.spacing, d.isMetric);
        m_preview = std::make_unique<SharedImageSet>(
            std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(pd), frame->matrix()));
        m_preview->setModality(Modality::Label);
        m_preview->setName("Segmentation preview");
        for (const InteractiveViewAdapter &view : m_display.views(
                 DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews
                 | (m_show3D ? DisplayWidgetMultiAdapter::Views3D : 0)))
            if (view.acceptsData(*m_preview))
                view.showData(m_preview.get());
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
    auto *out = static_cast<uint8_t *>(m_preview->get()->mem()->rawPointer());
    std::fill(out, out + std::size_t(d.width) * d.height * d.slices, uint8_t(0));
    std::size_t i = 0;
    for (int z = 0; z < result->extent.z(); ++z)
        for (int y = 0; y < result->extent.y(); ++y)
            for (int x = 0; x < result->extent.x(); ++x, ++i) {
                const uint8_t r = result->labels[i];
                out[std::size_t(x + result->offset.x())
                    + std::size_t(d.width)
                          * (std::size_t(y + result->offset.y())
                             + std::size_t(d.height) * (z + result->offset.z()))]
                    = r == kBackground ? 0 : r;
            }
    m_display.update();
}

}  // namespace Quarvex::Seg
