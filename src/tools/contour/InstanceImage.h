#pragma once

#include "tools/contour/BackgroundThreadQueue.h"

#include <Quarvex/Seg/Contour.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Quarvex {

class DataSet;
template <class T> class TypedImage;

namespace Contouring {

/// A snapshot of the contours of one frame, in the storage's order.
struct FrameContours
{
    int frameNumber = 0;
    std::vector<Seg::Contour> frameContours;
};

/// Which stored contour lies under a pixel of a frame of the current label map, answered in
/// constant time from per-frame index images that a worker thread computes from snapshots of the
/// contours. Index image values: 0 none, v the contour with index v - 1; where contours overlap
/// the one of the higher label value wins, among equal values the later one. Contours beyond
/// index 254 of a frame are not pickable. Public calls on the GUI thread.
class InstanceImage : public BackgroundThreadConsumer<FrameContours>
{
public:
    /// Answers of getContourAt besides an index.
    enum Answer : int { NoContour = -1, Pending = -2, NotInitialized = -3, OutOfBounds = -4 };

    explicit InstanceImage(DataSet *dataSet);
    ~InstanceImage() override;

    void activate() { launchInitialization(); }
    /// Takes the new dataset (or none); its frames are computed at once when `launch`.
    void dataSetChanged(DataSet *dataSet, bool launch);
    /// When the worker is busy: drops the waiting requests and waits for the one in process.
    void deactivate();
    /// Recomputes every frame, the shown frame first and then outwards.
    void launchInitialization();
    /// Snapshots the contours of these frames and queues their recomputation, in order.
    void requestUpdate(const std::vector<int> &frames);
    /// Index of the contour under voxel (x, y, z) of `frame`, or an Answer.
    int getContourAt(int frame, int x, int y, int z) const;
    /// Returns once no request waits or runs.
    void waitUntilComplete();

    void process(TimestampedPayload<FrameContours> request) override;

private:
    SharedImageSet *labelMap() const;
    void forgetDropped(const std::deque<TimestampedPayload<FrameContours>> &dropped);

    DataSet *m_dataSet = nullptr;
    std::map<int, std::unique_ptr<TypedImage<uint8_t>>> m_frameImages;
    std::unique_ptr<BackgroundThreadQueue<FrameContours>> m_queue;
    mutable std::mutex m_mutex;
    std::vector<int> m_pendingFrames;
    bool m_initialized = false;
};

}  // namespace Contouring
}  // namespace Quarvex
