#pragma once

#include "dataset/DataSet.h"
#include "dataset/ProjectLayers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class Properties;

namespace Seg {
class LabelMapRefinement;
}

/// The operations of the refinement tool; the values are fixed by its buttons and keys.
enum class RefineOperation : int {
    KeepLargestComponent = 0,
    RemoveSmallComponents = 1,
    GaussianSmoothing = 2,
    MedianSmoothing = 3,
    FillHoles = 4,
    Dilate = 5,
    Erode = 6,
    ImageBasedRefinement = 7
};

/// What the page shows of an operation and what its undo level is called.
struct RefineOperationInfo
{
    RefineOperation operation;
    const char *buttonName;  ///< object name of its button
    int key;                 ///< Qt key code of its shortcut, 0 for none
    const char *undoName;
};

/// The settings of the refinement tool, persisted as flat keys of its settings block.
struct RefineSettings
{
    int filterSize = 1;                 ///< "filterSize", pixels
    std::optional<int> frameSelection;  ///< "frameSelection", the frame selector's mode
    int removeComponentsSize = 1;       ///< "removeComponentsSize", pixels or voxels

    /// Applies the keys that are present.
    void configure(const Properties *properties);
    /// Writes "filterSize", "frameSelection" (when set) and "removeComponentsSize".
    void configuration(Properties *properties) const;
};

/// One operation as the user asked for it.
struct RefineRequest
{
    RefineOperation operation = RefineOperation::KeepLargestComponent;
    uint8_t activeValue = 0;
    /// Every label of the active layer with its lock; the active label counts as unlocked.
    std::vector<std::pair<uint8_t, bool>> labelLocks;
    int firstFrame = 0;  ///< inclusive
    int lastFrame = 0;   ///< inclusive; before firstFrame means no frame
    int filterSize = 1;
    int minimumSize = 1;
};

/// The refinement tool's work on the active label-map layer of the loaded dataset: one
/// post-processing operation of one label over a range of frames, one undo level each. The
/// refinement object exists between activate() and deactivate(). GUI thread, except for the
/// work handed to the executor.
class RefinementLogic
{
public:
    /// Runs `work` to its end, for instance on a worker with an OpenGL context while the caller
    /// waits; the default runs it directly.
    using Executor = std::function<void(const std::function<void()> &work)>;

    static const std::array<RefineOperationInfo, 8> &operations();
    static const RefineOperationInfo &info(RefineOperation operation);
    /// The operation of a shortcut key (K, D, E, F, I, M, S), or none.
    static std::optional<RefineOperation> operationForKey(int key);
    /// The largest filter size for an image: with m its smallest extent (of all three axes for
    /// a volume), min(99, m / 10) from 200 on, m / 10 from 110, else min(m / 2, 10).
    static int maximumFilterSize(int width, int height, int slices);
    /// The request's lock list for a layer: every label with its flag from `locked` (by
    /// position), the active value unlocked.
    static std::vector<std::pair<uint8_t, bool>>
    labelLocks(const ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType> &layer,
               const std::vector<bool> &locked, uint8_t activeValue);

    RefinementLogic();
    ~RefinementLogic();
    RefinementLogic(const RefinementLogic &) = delete;
    RefinementLogic &operator=(const RefinementLogic &) = delete;

    /// Binds a new refinement object to the dataset's image and active layer's label map.
    void activate(DataSet &dataSet);
    void deactivate();
    bool isActive() const { return m_refinement != nullptr; }

    /// Runs the operation: set-up here, the work through `executor`, then the layer's timestamp
    /// is bumped and the has-data flags of the frames follow their labels. Returns the undo
    /// level's name and frames for the caller to record; nothing when inactive.
    struct Outcome
    {
        std::string undoName;
        std::vector<std::size_t> frames;
        bool succeeded = true;
    };
    std::optional<Outcome> run(const RefineRequest &request, const Executor &executor = {});

private:
    std::unique_ptr<Seg::LabelMapRefinement> m_refinement;
    DataSet *m_dataSet = nullptr;
};

}  // namespace Quarvex
