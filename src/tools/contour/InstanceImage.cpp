/*
 * Keeps one byte image per frame in which each pixel names the contour on top, so that picking is
 * a lookup instead of a geometric test. Requests carry copies of a frame's contours from the GUI
 * thread to a worker, which paints them in process(). The mutex guards the image map, the list of
 * pending frames and the initialized flag. A frame is listed as pending from before its request is
 * queued until its image is painted or the request is dropped, and getContourAt() does not read
 * its image meanwhile.
 */
#include "tools/contour/InstanceImage.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <numeric>

namespace Quarvex::Contouring {

namespace {

/// Index images hold 1 + the contour's index in one byte.
constexpr int kPickableContours = 255;

}  // namespace

InstanceImage::InstanceImage(DataSet *dataSet)
    : m_dataSet(dataSet)
    , m_queue(std::make_unique<BackgroundThreadQueue<FrameContours>>(this, 10000))
{
    // Started in the body, when all members exist: process() locks m_mutex, which is declared
    // after m_queue and so constructed later.
    m_queue->start(true);
}

// The explicit reset also matters for m_mutex and m_pendingFrames: declared after the queue, they
// would otherwise be destroyed before it.
InstanceImage::~InstanceImage()
{
    // The worker stops before the images it writes are freed.
    m_queue.reset();
}

SharedImageSet *InstanceImage::labelMap() const
{
    if (!m_dataSet)
        return nullptr;
    DataSet::PixelwiseData *layer = m_dataSet->pixelwise();
    return layer ? layer->labelMap() : nullptr;
}

void InstanceImage::forgetDropped(const std::deque<TimestampedPayload<FrameContours>> &dropped)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &request : dropped) {
        // Removes one entry per dropped request, not all of that frame: with 4, 5, 4 pending,
        // dropping one request for 4 leaves 5, 4, and frame 4 stays pending.
        auto it = std::find(m_pendingFrames.begin(), m_pendingFrames.end(),
                            request.payload->frameNumber);
        if (it != m_pendingFrames.end())
            m_pendingFrames.erase(it);
    }
}

void InstanceImage::dataSetChanged(DataSet *dataSet, bool launch)
{
    // The worker reads the dataset: let it finish before the dataset goes.
    forgetDropped(m_queue->clearPending());
    m_queue->waitUntilIdle();
    m_dataSet = dataSet;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initialized = false;
        m_pendingFrames.clear();
    }
    if (dataSet && launch)
        launchInitialization();
}

void InstanceImage::deactivate()
{
    if (!m_queue->isProcessing())
        return;
    forgetDropped(m_queue->clearPending());
    m_queue->waitUntilIdle();
}

void InstanceImage::launchInitialization()
{
    forgetDropped(m_queue->clearPending());
    SharedImageSet *set = labelMap();
    if (!set || set->empty() || !m_dataSet->image())
        return;
    // Images are replaced below only while the worker is not writing into them.
    m_queue->waitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_frameImages.empty()) {
            // Old buffers are kept for reuse when the format matches and at most 20 are surplus:
            // 30 frames tolerate 50 images. process() checks each image's format again.
            const bool fits
                = m_frameImages.size() <= std::size_t(set->size()) + 20
                  && m_frameImages.begin()->second->descriptor() == set->get(-1)->descriptor();
            if (!fits)
                m_frameImages.clear();
        }
    }
    const int n = set->size();
    const int c = std::clamp(m_dataSet->image()->selection().focus(), 0, n - 1);
    // With 5 frames and focus 1 the order is 1, 0, 2, 3, 4.
    requestUpdate({c});
    for (int d = 1; c - d >= 0 || c + d < n; ++d) {
        if (c - d >= 0)
            requestUpdate({c - d});
        if (c + d < n)
            requestUpdate({c + d});
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set after the requests are queued, so that frames still waiting answer Pending and not
    // NoContour.
    m_initialized = true;
}

void InstanceImage::requestUpdate(const std::vector<int> &frames)
{
    SharedImageSet *set = labelMap();
    const Seg::ContoursStorageComponent *storage
        = set ? set->components().get<Seg::ContoursStorageComponent>() : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must precede the push: a worker finishing first would find no entry to remove, and the
        // frame would stay pending for good.
        m_pendingFrames.insert(m_pendingFrames.end(), frames.begin(), frames.end());
    }
    for (int f : frames) {
        auto request = std::make_shared<FrameContours>();
        request->frameNumber = f;
        if (storage)
            request->frameContours = storage->contours(f);
        m_queue->push({0, std::move(request)});
    }
}

void InstanceImage::process(TimestampedPayload<FrameContours> request)
{
    const int f = request.payload->frameNumber;
    QVX_LOG_TRACE("Contouring.InstanceImage", "Processing {} frame.", f);
    SharedImageSet *set = labelMap();
    const SharedImage *frame = set ? set->get(f) : nullptr;
    SharedImageSet *image = m_dataSet ? m_dataSet->image() : nullptr;
    TypedImage<uint8_t> *target = nullptr;
    if (frame && image) {
        ImageDescriptor d = frame->descriptor();
        d.pixelType = PixelType::UInt8;
        // The lock covers the map access, not the painting. The target stays valid because
        // launchInitialization() waits for an idle worker before it clears the map.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto &slot = m_frameImages[f];
        if (!slot || !(slot->descriptor() == d))
            slot = TypedImage<uint8_t>::zeros(d);
        target = slot.get();
    }
    if (target) {
        const std::vector<Seg::Contour> &contours = request.payload->frameContours;
        const int count = std::min(int(contours.size()), kPickableContours);
        // Higher label values are painted later and so win where contours overlap; the
        // stable order keeps the later contour on top among equal values.
        std::vector<int> order(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // Labels 2, 1, 2 give the order 1, 0, 2, so a pixel under all three ends up with value 3,
        // contour 2.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return contours[std::size_t(a)].label < contours[std::size_t(b)].label;
        });
        const ImageDescriptor &d = target->descriptor();
        uint8_t *voxels = target->pointer();
        std::fill(voxels, voxels + d.numElements(), uint8_t(0));
        for (int i : order) {
            // The box of one contour is small: threads would spend more on meeting than on it.
            const uint8_t value = uint8_t(i + 1);
            contours[std::size_t(i)].coverage(*image).forEachRun(
                d, [voxels, value](std::size_t first, std::size_t count) {
                    std::fill_n(voxels + first, count, value);
                });
        }
    }
    // Reached without a target too, since otherwise the frame would stay pending. A second request
    // for the same frame keeps its own entry.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_pendingFrames.begin(), m_pendingFrames.end(), f);
    if (it != m_pendingFrames.end())
        m_pendingFrames.erase(it);
    QVX_LOG_TRACE("Contouring.InstanceImage", "Frame {} completed", f);
}

int InstanceImage::getContourAt(int frame, int x, int y, int z) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized)
        return NotInitialized;
    if (std::find(m_pendingFrames.begin(), m_pendingFrames.end(), frame) != m_pendingFrames.end())
        return Pending;
    auto it = m_frameImages.find(frame);
    if (it == m_frameImages.end())
        return NoContour;
    const ImageDescriptor &d = it->second->descriptor();
    if (x < 0 || y < 0 || z < 0 || x >= d.width || y >= d.height || z >= d.slices || d.channels < 1)
        return OutOfBounds;
    // A stored 0 becomes -1, which is NoContour.
    return int(it->second->at(x, y, z, 0)) - 1;
}

void InstanceImage::waitUntilComplete()
{
    m_queue->waitUntilEmpty();
}

}  // namespace Quarvex::Contouring
