#pragma once

#include "LabelMapUtils.h"

#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/Statistics.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

namespace Utils {

/// Computes the label statistics of the open dataset for the default tool, without widgets:
/// at once on the calling (GUI) thread for images of at most kSynchronousLimit values, else on
/// one stoppable thread per kind. Background threads work on snapshots of the focus frames taken
/// on the calling thread (the pixels of the image and of the label map shared copy-on-write,
/// nothing copied), so edits made meanwhile cannot tear what they read and are seen by the next
/// run only; the snapshots go when the run ends. Results
/// come back as queued calls on this object's thread. A new request stops and joins the running
/// ones, and a result that arrives after a newer request was made is dropped: the newest request
/// always wins.
class LabelStatisticsRunner : public QObject
{
public:
    enum class Kind { LabelMap, BoundingBoxes };
    using StatisticsMap = std::unordered_map<int, Statistics>;
    /// Receives each result on this object's thread; an empty map means "hide that table".
    using Delivery = std::function<void(Kind, const StatisticsMap &)>;

    /// Images with at most this many values (width × height × slices × channels) are computed
    /// at once.
    static constexpr uint64_t kSynchronousLimit = 1000000;

    struct Request
    {
        const SharedImageSet *image = nullptr;
        /// The active label-map layer's map; null without such a layer.
        const SharedImageSet *labelMap = nullptr;
        /// The boxes of the frame shown with their keys; none without an annotation layer.
        std::optional<LabelledBoxes> boxes;
        int mappingIndex = -1;  ///< real-world mapping of the image, -1 for the stored values
        int channel = 0;
    };

    enum class Mode {
        Nothing,      ///< no image: nothing computed
        Synchronous,  ///< every result was delivered before start() returned
        Background,   ///< results follow as queued calls
    };

    explicit LabelStatisticsRunner(Delivery deliver, QObject *parent = nullptr);
    ~LabelStatisticsRunner() override;

    Mode start(const Request &request);
    /// Stops every running computation and waits for its thread; pending results are dropped.
    void stop();
    /// Whether a background computation is still running.
    bool isRunning() const;

private:
    void post(uint64_t generation, Kind kind, StatisticsMap result);

    Delivery m_deliver;
    std::vector<std::unique_ptr<Threading::StoppableThread>> m_threads;
    uint64_t m_generation = 0;
};

}  // namespace Utils
}  // namespace Quarvex
