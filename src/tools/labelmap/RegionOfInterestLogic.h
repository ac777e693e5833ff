#pragma once

#include <Eigen/Core>

namespace Quarvex {

class DataSet;

/// Six voxel margins cut off an image: lower x, y, z and upper x, y, z. The region holds the
/// voxels with lower <= index <= extent − 1 − upper on every axis; all 0 is the whole image.
struct RegionMargins
{
    Eigen::Vector3i lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i upper = Eigen::Vector3i::Zero();

    bool operator==(const RegionMargins &other) const
    {
        return lower == other.lower && upper == other.upper;
    }
    bool operator!=(const RegionMargins &other) const { return !(*this == other); }
};

/// The region of interest of the loaded dataset as the region tool edits it: the dataset keeps
/// it in its cropping mask and stores it in its record; every change here goes through the
/// dataset, which announces it (its mask-changed signal) so that controls and crop box follow.
/// Every region set here keeps at least one voxel on each axis. GUI thread only.
class RegionOfInterestLogic
{
public:
    /// The margins with at least one voxel left on each axis of `extent`: where the region
    /// would be empty, the side that did not move gives way (the lower margin when an upper
    /// margin moved, else the upper one). Margins outside 0 to extent − 1 are first moved
    /// into that range.
    static RegionMargins keepOneVoxel(RegionMargins margins, const Eigen::Vector3i &extent,
                                      bool upperMoved);
    /// The flags with which the views are reset when the tool is activated or left: the image
    /// fitted (1, 2, 4), and 16 when leaving; 8 (align to the voxel grid) when the setting
    /// `alignViewsToVoxelGrid` is 0 ("Always").
    static int viewResetFlags(bool activating, int alignViewsToVoxelGrid);

    explicit RegionOfInterestLogic(DataSet *dataSet = nullptr);
    void setDataSet(DataSet *dataSet) { m_dataSet = dataSet; }
    DataSet *dataSet() const { return m_dataSet; }

    /// Width, height and slices of the dataset's focused image; zero without a dataset.
    Eigen::Vector3i extent() const;
    /// The region held by the dataset's mask; all 0 without a dataset.
    RegionMargins margins() const;

    /// From the sliders or spin boxes; `upperMoved` when the user moved an upper margin. True
    /// when the region changed (the dataset then announced it).
    bool setFromControls(const RegionMargins &margins, bool upperMoved);
    /// From the crop box's offsets: negative margins become 0, and on each axis the side the
    /// user dragged keeps its place while the other gives way to keep one voxel.
    bool setFromBox(const RegionMargins &offsets);
    /// The whole image.
    bool reset();

private:
    bool apply(const RegionMargins &margins);

    DataSet *m_dataSet;
};

}  // namespace Quarvex
