#pragma once

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Seg {

/// Writes one label value into the focus frame of a label map with a round stamp: a sphere, or
/// a disc in a given plane when painting in 2D. The radius is in millimetres and follows the
/// label map's spacing and pose, so strokes land on the voxels under a world point whatever the
/// orientation of the volume.
///
/// With an adaptiveness a above 0 the stamp follows edges of the image: a voxel is taken only
/// when |I − m| ≤ (1 − a)·R, where m is the mean intensity within a quarter of the radius around
/// the centre and R the intensity range inside the stamp. The input can be smoothed first (3×3
/// or 3×3×3 box filter, a number of passes), and the decisions can be cleaned by a 3×3(×3)
/// majority vote inside the stamp. Voxels holding a preserved label are never written.
///
/// GUI thread (or whichever thread owns the label map).
class LabelPainter
{
public:
    /// Inclusive voxel box of the label map.
    struct Box
    {
        Eigen::Vector3i lower = Eigen::Vector3i::Zero();
        Eigen::Vector3i upper = Eigen::Vector3i::Constant(-1);
        bool empty() const { return (upper.array() < lower.array()).any(); }
        void extend(const Box &other);
    };

    /// The voxels a stamp would take: a box and one flag per voxel of the box (x fastest).
    struct Stamp
    {
        Box box;
        std::vector<uint8_t> taken;
        bool contains(const Eigen::Vector3i &voxel) const;
    };

    LabelPainter();

    /// The intensity image (for adaptive painting; may be null) and the label map painted into
    /// (unsigned 8-bit, one channel). Either may be null; painting without a label map does
    /// nothing.
    void setImage(const SharedImageSet *image, SharedImageSet *labelMap);
    const SharedImageSet *image() const { return m_image; }
    SharedImageSet *labelMap() const { return m_labelMap; }

    void setRadiusMM(double radius) { m_radius = radius > 0.0 ? radius : 0.0; }
    double radiusMM() const { return m_radius; }
    /// Clamped to 0..1.
    void setAdaptiveness(double adaptiveness);
    double adaptiveness() const { return m_adaptiveness; }
    /// With it, paintSegment() stamps every half radius along the segment, so fast strokes leave
    /// no gaps; without it, only the segment's end is stamped.
    void setSampleOnPath(bool on) { m_sampleOnPath = on; }
    bool sampleOnPath() const { return m_sampleOnPath; }
    void setFilter(bool on) { m_filter = on; }
    bool filter() const { return m_filter; }
    void setFilterInput(bool on) { m_filterInput = on; }
    bool filterInput() const { return m_filterInput; }
    void setFilterInputIterations(int n) { m_filterIterations = n > 0 ? n : 0; }
    int filterInputIterations() const { return m_filterIterations; }

    void setLabel(uint8_t label) { m_label = label; }
    uint8_t label() const { return m_label; }
    void setPreserveLabel(uint8_t label, bool preserve) { m_preserved[label] = preserve; }
    bool preservesLabel(uint8_t label) const { return m_preserved[label]; }

    /// Stamps once at a world point; with a plane normal the stamp is a disc in that plane, one
    /// voxel thick. Returns the number of voxels changed.
    std::size_t paintAt(const Eigen::Vector3d &world,
                        const std::optional<Eigen::Vector3d> &planeNormal = std::nullopt);
    /// Paints from a (already painted) to b; see setSampleOnPath(). Returns the voxels changed.
    std::size_t paintSegment(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                             const std::optional<Eigen::Vector3d> &planeNormal = std::nullopt);

    /// What paintAt() would take at this point, without writing (preview outlines).
    Stamp computeStamp(const Eigen::Vector3d &world,
                       const std::optional<Eigen::Vector3d> &planeNormal = std::nullopt) const;

    /// The union of the voxels changed since the last call of takeChangedRegion(); resets it.
    Box takeChangedRegion();

private:
    std::size_t writeStamp(const Stamp &stamp);

    const SharedImageSet *m_image = nullptr;
    SharedImageSet *m_labelMap = nullptr;
    double m_radius = 1.0;
    double m_adaptiveness = 0.0;
    bool m_sampleOnPath = true;
    bool m_filter = false;
    bool m_filterInput = false;
    int m_filterIterations = 1;
    uint8_t m_label = 1;
    std::array<bool, 256> m_preserved{};
    Box m_changed;
};

}  // namespace Seg
}  // namespace Quarvex
