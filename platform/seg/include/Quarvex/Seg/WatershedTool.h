#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace Seg {

/// Interactive segmentation from seeds: the labels painted into the focus frame of a label map
/// are grown over the image by a morphological watershed of the image's gradient, with value 253
/// marking background seeds. The computation runs on a worker thread and can be aborted; its
/// result is held, previewed on the slice views and written by applyResult(), never over locked
/// labels. GUI thread, except where stated.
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
    /// Aborts a running computation and waits for it.
    ~WatershedTool();
    WatershedTool(const WatershedTool &) = delete;
    WatershedTool &operator=(const WatershedTool &) = delete;

    /// Shows the preview on the slice views from now on.
    void enable();

    /// Starts a computation on the focus frame. Without background seeds, or with fewer than two
    /// kinds of seed, signalStopped follows at once (reasons 1 and 2) and no worker starts. A
    /// running computation is aborted first.
    void startComputation();
    /// Asks a running computation to stop; with `wait`, returns once it has.
    void abortComputation(bool wait);
    bool isIdle() const;

    /// Writes the held result into the frame it was computed for, except over locked labels and
    /// except over seeds of value 253 outside the result; false without a result.
    bool applyResult();
    void discardResult();
    bool hasResult() const;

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
    /// Emitted from the worker thread: progress value out of maximum.
    Signal<int, int> signalProgress;
    /// Emitted with a StopReason: from the worker thread, or from the caller for reasons 1, 2.
    Signal<int> signalStopped;

private:
    struct Result;
    void run(std::shared_ptr<struct Job> job);
    void join();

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

    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_abort;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_resultMutex;
    std::shared_ptr<Result> m_result;
    std::unique_ptr<SharedImageSet> m_preview;
    std::shared_ptr<bool> m_alive;
};

}  // namespace Seg
}  // namespace Quarvex
