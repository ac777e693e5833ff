/*
 * Runs one post-processing operation at a time on a dataset's label map and supplies the button
 * table, shortcuts and size limit of the tool's controls. activate() creates the refinement object
 * that run() works with, so run() yields nothing before it or after deactivate(). run() hands over
 * locks, label and frame range, has the executor or the calling thread do the computing, and then
 * updates the layer's timestamp and has-data flags itself. The caller gets the undo name and
 * frames back and records the undo level.
 */
#include "tools/labelmap/RefinementLogic.h"

#include "dataset/DataSetPixelwiseData.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapRefinement.h>

#include <QtGlobal>

#include <algorithm>

namespace Quarvex {

void RefineSettings::configure(const Properties *properties)
{
    if (!properties)
        return;
    properties->param("filterSize", filterSize);
    // Read through a plain int because the member is optional: without the key it keeps its
    // earlier state, set or unset.
    int mode = 0;
    if (properties->param("frameSelection", mode))
        frameSelection = mode;
    properties->param("removeComponentsSize", removeComponentsSize);
}

void RefineSettings::configuration(Properties *properties) const
{
    properties->setParam("filterSize", filterSize);
    // An unset mode writes no key, so reading the block back leaves it unset instead of turning it
    // into mode 0.
    if (frameSelection)
        properties->setParam("frameSelection", *frameSelection);
    properties->setParam("removeComponentsSize", removeComponentsSize);
}

const std::array<RefineOperationInfo, 8> &RefinementLogic::operations()
{
    // The rows must stay in the order of the enumerators, because info() uses the enum value as
    // index into this table.
    static const std::array<RefineOperationInfo, 8> table = {{
        {RefineOperation::KeepLargestComponent, "LargestComponentButton", Qt::Key_K,
         "Keep Largest Component"},
        {RefineOperation::RemoveSmallComponents, "RemoveSmallComponents", 0,
         "Remove Small Components"},
        {RefineOperation::GaussianSmoothing, "GaussianSmoothButton", Qt::Key_S, "Gaussian Smooth"},
        {RefineOperation::MedianSmoothing, "MedianSmoothButton", Qt::Key_M, "Median Smoothing"},
        {RefineOperation::FillHoles, "FillHolesButton", Qt::Key_F, "Fill Holes"},
        {RefineOperation::Dilate, "DilateButton", Qt::Key_D, "Dilate"},
        {RefineOperation::Erode, "ErodeButton", Qt::Key_E, "Erode"},
        {RefineOperation::ImageBasedRefinement, "ImageRefineButton", Qt::Key_I,
         "Image-based Refinement"},
    }};
    return table;
}

const RefineOperationInfo &RefinementLogic::info(RefineOperation operation)
{
    return operations()[std::size_t(operation)];
}

std::optional<RefineOperation> RefinementLogic::operationForKey(int key)
{
    // Entries with key 0 have no shortcut; without the first test a key code of 0 would select
    // Remove Small Components.
    for (const RefineOperationInfo &entry : operations())
        if (entry.key != 0 && entry.key == key)
            return entry.operation;
    return std::nullopt;
}

int RefinementLogic::maximumFilterSize(int width, int height, int slices)
{
    // A single slice is treated as a flat image, otherwise its extent of 1 would force the limit
    // down to 1.
    const int m = slices > 1 ? std::min({width, height, slices}) : std::min(width, height);
    // Examples: m = 1500 gives 99, m = 200 gives 20, m = 110 gives 11, m = 109 gives 10, m = 15
    // gives 7. The outer max keeps the result at 1 for m = 1, where m / 2 is 0.
    if (m >= 200)
        return std::min(99, m / 10);
    if (m >= 110)
        return m / 10;
    return std::max(1, std::min(m / 2, 10));
}

std::vector<std::pair<uint8_t, bool>> RefinementLogic::labelLocks(
    const ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType> &layer,
    const std::vector<bool> &locked, uint8_t activeValue)
{
    std::vector<std::pair<uint8_t, bool>> locks;
    const auto &types = layer.types();
    for (std::size_t i = 0; i < types.size(); ++i) {
        const bool isActive = types[i].value == activeValue;
        // A label beyond the end of `locked` counts as unlocked. With values 1, 2, 3, locks {true,
        // true} and active value 2, the result is (1, true), (2, false), (3, false).
        locks.emplace_back(types[i].value, !isActive && i < locked.size() && locked[i]);
    }
    return locks;
}

RefinementLogic::RefinementLogic() = default;
// Defined here because the header only forward-declares LabelMapRefinement, and the unique_ptr
// needs the complete type to delete it.
RefinementLogic::~RefinementLogic() = default;

void RefinementLogic::activate(DataSet &dataSet)
{
    // Dropped first, so that a dataset without a label map leaves the tool inactive and not bound
    // to the previous one.
    m_refinement.reset();
    m_dataSet = &dataSet;
    DataSet::PixelwiseData *layer = dataSet.pixelwise();
    if (!layer || !layer->labelMap())
        return;
    // Bound to the label map of the layer active now. run() asks the dataset for its active layer
    // again, so activate() has to be repeated after a layer switch for both to mean the same map.
    m_refinement = std::make_unique<Seg::LabelMapRefinement>(dataSet.image(), *layer->labelMap());
}

void RefinementLogic::deactivate()
{
    m_refinement.reset();
    m_dataSet = nullptr;
}

std::optional<RefinementLogic::Outcome> RefinementLogic::run(const RefineRequest &request,
                                                             const Executor &executor)
{
    if (!m_refinement || !m_dataSet)
        return std::nullopt;
    // The refinement object outlives a run, so locks, label and frames are set again for each
    // request.
    for (const auto &[value, locked] : request.labelLocks)
        m_refinement->lockLabel(value, locked);
    m_refinement->setAffectedLabel(request.activeValue);
    // The request's last frame is inclusive while the end passed here is one past it: frames 3 to
    // 5 go in as 3 and 6.
    m_refinement->setAffectedFrames(request.firstFrame, request.lastFrame + 1);

    Outcome outcome;
    const RefineOperation operation = request.operation;
    const int size = request.filterSize;
    const int minimum = request.minimumSize;
    Seg::LabelMapRefinement &refinement = *m_refinement;
    // The work reads only these copies; the undo name is written by it for the caller.
    const std::function<void()> work = [&refinement, &outcome, operation, size, minimum] {
        switch (operation) {
        case RefineOperation::KeepLargestComponent:
            refinement.keepNLargestComponents(1);
            break;
        case RefineOperation::RemoveSmallComponents:
            // The lower bound of 1 comes before the cast, since a negative size would wrap to a
            // huge unsigned number.
            refinement.removeSmallComponents(std::nullopt, std::size_t(std::max(minimum, 1)));
            break;
        case RefineOperation::GaussianSmoothing:
            refinement.smooth(size, Seg::LabelMapRefinement::Gaussian);
            break;
        case RefineOperation::MedianSmoothing:
            refinement.smooth(size, Seg::LabelMapRefinement::Median);
            break;
        case RefineOperation::FillHoles:
            refinement.fillHoles();
            break;
        case RefineOperation::Dilate:
            refinement.dilate(size);
            break;
        case RefineOperation::Erode:
            refinement.erode(size);
            break;
        case RefineOperation::ImageBasedRefinement:
            refinement.imageBasedRefinement(size);
            break;
        }
        outcome.undoName = RefinementLogic::info(operation).undoName;
        outcome.succeeded = refinement.succeeded();
    };
    // The executor may return only after the work has finished: the work writes to the local
    // `outcome` by reference, and the code below reads its results.
    if (executor)
        executor(work);
    else
        work();

    if (DataSet::PixelwiseData *layer = m_dataSet->pixelwise()) {
        layer->incrementDataTimestamp();
        // A changed frame now counts as edited by hand, or as empty when no label is left.
        for (const int f : refinement.changedFrames()) {
            const SharedImage *frame = layer->labelMap() ? layer->labelMap()->get(f) : nullptr;
            if (!frame)
                continue;
            const auto *labels = static_cast<const uint8_t *>(frame->mem()->rawPointer());
            const std::size_t count = frame->mem()->elements();
            // Value 0 is background, so a single non-zero voxel is enough for the frame to count
            // as having data.
            layer->setHasData(std::size_t(f),
                              std::any_of(labels, labels + count, [](uint8_t v) { return v != 0; }),
                              false);
        }
    }
    // Lists the whole requested range, not just the changed frames; a last frame before the first
    // gives an empty list.
    for (int f = request.firstFrame; f <= request.lastFrame; ++f)
        outcome.frames.push_back(std::size_t(f));
    return outcome;
}

}  // namespace Quarvex
