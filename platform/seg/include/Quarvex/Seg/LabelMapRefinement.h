#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Seg {

/// Post-processing of one label of a label map, frame by frame: each operation takes the
/// binary mask of the affected label in a frame, changes it with the image filters it names
/// and writes it back, only where the voxel's label is not locked: voxels that leave the mask
/// become 0, voxels that join it take the affected label. Neighbours are face neighbours, and
/// sizes count voxels. Frames without the label are left as they are. Work happens inside
/// the box around the label (grown by the operation's reach), and the changed box is named to
/// the label map's frame. Runs on any one thread at a time; the label map must not change
/// meanwhile.
class LabelMapRefinement
{
public:
    enum SmoothingMode : int { Gaussian = 0, Median = 1 };

    /// `image` (may be null) supplies the intensities of image-based refinement; it must have
    /// the label map's frames and voxel grid. Both must outlive the object.
    LabelMapRefinement(const SharedImageSet *image, SharedImageSet &labelMap);

    void lockLabel(uint8_t value, bool locked);
    void setAffectedLabel(uint8_t value);
    /// Frames first to lastExclusive − 1 (clamped to the label map); all frames by default.
    void setAffectedFrames(int first, int lastExclusive);

    /// Keeps the n largest connected parts of the label.
    void keepNLargestComponents(int n);
    /// Removes the parts smaller than `minSize` voxels (default 1: none); with `n`, also all but
    /// the n largest of the rest.
    void removeSmallComponents(std::optional<int> n, std::optional<std::size_t> minSize);
    /// Gaussian: the mask blurred with sigma = size voxels, kept where at least one half.
    /// Median: each voxel takes the majority of the cube of half-size `size` around it.
    void smooth(int size, SmoothingMode mode);
    /// Sets the background regions enclosed by the label (in the frame's dimension).
    void fillHoles();
    /// Adds the voxels within `size` voxels (Euclidean) of the label.
    void dilate(int size);
    /// Removes the voxels within `size` voxels of the outside (voxels beyond the image's border
    /// do not count as outside).
    void erode(int size);
    /// The voxels within `size` voxels of the label's border join or leave it by their
    /// intensity: a voxel belongs to the label when its intensity is nearer to the label's
    /// intensities there than to the surroundings' (distance in standard deviations). Needs an
    /// image.
    void imageBasedRefinement(int size);

    /// Voxels changed by the last operation, over all its frames.
    std::size_t changedVoxels() const { return m_changed; }
    /// The frames the last operation changed, ascending.
    const std::vector<int> &changedFrames() const { return m_changedFrames; }
    /// False when the last operation could not run (the filters are unavailable or failed, or
    /// image-based refinement without an image); the label map is then unchanged.
    bool succeeded() const { return m_succeeded; }

private:
    struct Job;
    /// Runs the operation on each part of the label in each frame and, with `write`, writes
    /// its result back.
    template <class Operation> void run(int margin, Operation &&operation, bool write = true);

    const SharedImageSet *m_image;
    SharedImageSet &m_labelMap;
    std::array<bool, 256> m_locked{};
    uint8_t m_label = 1;
    int m_first = 0;
    int m_lastExclusive = -1;
    std::size_t m_changed = 0;
    std::vector<int> m_changedFrames;
    bool m_succeeded = true;
};

}  // namespace Seg
}  // namespace Quarvex
