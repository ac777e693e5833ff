#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace Seg {

/// Interactive segmentation from seeds: the labels painted into the focus frame of a label map
/// are grown over the image by a watershed of the gradient magnitude of the Gaussian-smoothed
/// image, with value 253 marking background seeds. The computation runs on a worker thread; an
/// abort ends it within milliseconds, and the GUI thread never waits for it (a new computation
/// waits on its own thread until the aborted one has ended). Its result is held, previewed on the
/// slice views and written by applyResult(), never over locked labels. Work and memory are
/// bounded by the crop region: besides the image, about 4 bytes a voxel of the crop at most.
/// GUI thread, except where stated.
class WatershedTool
{
public:
    /// Value of background seeds in the label map.
    static constexpr uint8_t kBackground = 253;

    /// Why a computation stopped.
    enum StopReason : int {
        Completed = 0,
        NoBackgroundSeeds = 1,
        TooFewLabels = 2,
        Aborted = 3,
        Failed = 4
    };

    WatershedTool(const SharedImageSet *image, SharedImageSet *labelMap,
                  DisplayWidgetMultiAdapter display);
    /// Aborts a running computation without waiting for it; it ends on its own.
    ~WatershedTool();
    WatershedTool(const WatershedTool &) = delete;
    WatershedTool &operator=(const WatershedTool &) = delete;

    /// Shows the preview on the slice views from now on.
    void enable();

    /// Starts a computation on the focus frame. Without background seeds, or with fewer than two
    /// kinds of seed, the computation stops with reason 1 or 2: at once and without a worker when
    /// the seeds are known from the last start; from the worker when they must be copied first
    /// (the first start, another frame or crop), which the caller never waits for. A running
    /// computation is aborted first and reports nothing more.
    void startComputation();
    /// Asks a running computation to stop (it reports reason 3); with `wait`, returns once its
    /// worker has ended. The tool itself never waits.
    void abortComputation(bool wait);
    /// False from a start until the computation ended or was aborted.
    bool isIdle() const;

    /// Writes the held result into the frame it was computed for, except over locked labels and
    /// except over seeds of value 253 outside the result; false without a result.
    bool applyResult();
    void discardResult();
    bool hasResult() const;
    /// The frame the held result was computed for, or -1 without a result.
    int resultFrame() const;

    /// Removes every background seed from a frame of the label map; true when any was there.
    bool removeSeedsFromLabelMap(int frame);
    /// Marks the non-zero voxels of `seeds` (a label map on the label map's grid) as background
    /// seeds in the focus frame where the label map is 0; false when the grids differ.
    bool setBackgroundSeeds(const SharedImageSet &seeds, Progress *progress);

    /// The part of the frame to work on: `extent` voxels from `offset`; an extent with a
    /// component below 1 means the whole frame.
    void setCropRegion(const Eigen::Vector3i &extent, const Eigen::Vector3i &offset);
    /// Smoothing of the input before the gradient, 0 for none (larger is smoother).
    void setInputSmoothing(int amount);
    /// A locked label is no seed and keeps its voxels when the result is applied.
    void setLocking(uint8_t value, bool locked);
    void setPreviewOpacity(double opacity);
    void setPreviewLightnessShift(double shift);
    void setShow3DPreview(bool show);
    void setUseWindowLevel(bool use);

    /// The result as a label map shown by the views while enabled, or null.
    const SharedImageSet *preview() const { return m_preview.get(); }
    /// Rebuilds the preview from the held result (the tool calls it itself on the GUI thread
    /// when a computation completes).
    void updatePreview();

    /// Emitted from the worker thread when it starts.
    Signal<> signalStarted;
    /// Emitted from the worker thread: progress value out of maximum, at most once a percent.
    Signal<int, int> signalProgress;
    /// Emitted with a StopReason: from the worker thread, or from the caller for reasons 1, 2
    /// (see startComputation()).
    /// A computation replaced by a newer one reports nothing after the newer one started.
    Signal<int> signalStopped;

    /// Internal: the seeds as the last start copied them (see the source).
    struct SeedCache;

private:
    struct Result;
    struct Shared;
    static void run(const std::shared_ptr<Shared> &shared, const std::shared_ptr<struct Job> &job);

    const SharedImageSet *m_image;
    SharedImageSet *m_labelMap;
    DisplayWidgetMultiAdapter m_display;
    bool m_enabled = false;
    Eigen::Vector3i m_cropExtent = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
    int m_smoothing = 0;
    std::array<bool, 256> m_locked{};
    double m_opacity = 0.5;
    double m_lightness = 0.0;
    bool m_show3D = false;
    bool m_useWindowLevel = false;

    /// What the tool and its workers share; outlives the tool while a worker runs.
    std::shared_ptr<Shared> m_shared;
    /// The newest worker; it joins the one before it first.
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_workerDone;
    std::shared_ptr<SeedCache> m_seeds;
    std::unique_ptr<SharedImageSet> m_preview;
    std::weak_ptr<const Result> m_previewOf;  // the result the preview shows
};

}  // namespace Seg
}  // namespace Quarvex
