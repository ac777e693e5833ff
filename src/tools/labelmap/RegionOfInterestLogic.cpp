/*
 * Turns margin edits from controls or a crop box into a region that is not empty, and stores it in
 * the dataset's cropping mask. Both setters and reset() end in apply(), which writes and announces
 * only a real difference. The margins are not cached here but read back from the mask when needed.
 */
#include "tools/labelmap/RegionOfInterestLogic.h"

#include "dataset/DataSet.h"

#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex {

RegionMargins RegionOfInterestLogic::keepOneVoxel(RegionMargins m, const Eigen::Vector3i &extent,
                                                  bool upperMoved)
{
    for (int a = 0; a < 3; ++a) {
        // An extent of 0, as extent() reports without an image, gives a range of 0 to 0, so the
        // clamps stay valid and the margins become 0.
        const int last = std::max(extent[a] - 1, 0);
        m.lower[a] = std::clamp(m.lower[a], 0, last);
        m.upper[a] = std::clamp(m.upper[a], 0, last);
        // With extent 10, lower 7 and upper 5 nothing is left. If the upper side moved, lower
        // becomes 4 and voxel 4 remains; otherwise upper becomes 2 and voxel 7 remains.
        if (m.lower[a] >= extent[a] - m.upper[a]) {
            if (upperMoved)
                m.lower[a] = std::max(extent[a] - m.upper[a] - 1, 0);
            else
                m.upper[a] = std::max(extent[a] - m.lower[a] - 1, 0);
        }
    }
    return m;
}

int RegionOfInterestLogic::viewResetFlags(bool activating, int alignViewsToVoxelGrid)
{
    int flags = 1 | 2 | 4;
    if (!activating)
        flags |= 16;
    // Activating with setting 0 gives 15, leaving with another setting gives 23.
    if (alignViewsToVoxelGrid == 0)
        flags |= 8;
    return flags;
}

RegionOfInterestLogic::RegionOfInterestLogic(DataSet *dataSet)
    : m_dataSet(dataSet)
{
}

Eigen::Vector3i RegionOfInterestLogic::extent() const
{
    const SharedImage *image
        = m_dataSet && m_dataSet->image() ? m_dataSet->image()->get() : nullptr;
    if (!image)
        return Eigen::Vector3i::Zero();
    const ImageDescriptor &d = image->descriptor();
    return {d.width, d.height, d.slices};
}

RegionMargins RegionOfInterestLogic::margins() const
{
    if (!m_dataSet || !m_dataSet->mask())
        return {};
    const auto [lower, upper] = m_dataSet->mask()->border();
    return {lower, upper};
}

bool RegionOfInterestLogic::setFromControls(const RegionMargins &margins, bool upperMoved)
{
    if (!m_dataSet)
        return false;
    return apply(keepOneVoxel(margins, extent(), upperMoved));
}

bool RegionOfInterestLogic::setFromBox(const RegionMargins &offsets)
{
    if (!m_dataSet)
        return false;
    const Eigen::Vector3i size = extent();
    const RegionMargins current = margins();
    RegionMargins result;
    for (int a = 0; a < 3; ++a) {
        // The side that moved keeps its place; the other gives way.
        const bool upperMoved
            = offsets.upper[a] != current.upper[a] && offsets.lower[a] == current.lower[a];
        // Only component `a` is filled and read back, because each axis can have a different moved
        // side. If both sides of an axis changed, the lower one counts as moved and the upper
        // gives way.
        RegionMargins axis;
        axis.lower[a] = std::max(offsets.lower[a], 0);
        axis.upper[a] = std::max(offsets.upper[a], 0);
        axis = keepOneVoxel(axis, size, upperMoved);
        result.lower[a] = axis.lower[a];
        result.upper[a] = axis.upper[a];
    }
    return apply(result);
}

bool RegionOfInterestLogic::reset()
{
    return setFromControls(RegionMargins(), true);
}

bool RegionOfInterestLogic::apply(const RegionMargins &margins)
{
    const std::shared_ptr<CroppingMask> mask = m_dataSet->mask();
    // Equal margins stop here, so a control that writes back the values it was just given causes
    // no further announcement. The callers have already checked m_dataSet.
    if (!mask || margins == this->margins())
        return false;
    mask->setBorder(margins.lower, margins.upper);
    m_dataSet->setMaskChanged();
    return true;
}

}  // namespace Quarvex
