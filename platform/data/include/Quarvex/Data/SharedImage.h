#pragma once

#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/MemImage.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Quarvex {

class Deformation;
class Mask;

/// A frame: geometry plus its CPU pixels. clone() copies the pixels at once; share() makes a
/// frame that shares them copy-on-write: whichever of the two asks for write access (non-const
/// mem(), setSpacing(), setShiftScale()) while the pixels are shared gets a copy of its own
/// first, so the other keeps the pixels as they were. A share serves readers on other threads
/// (a snapshot for a worker): the frame's owner writes on, the worker never sees it. Pointers a
/// writer took before a share would still reach the shared pixels: write access is asked anew
/// for each batch of writes, or the pointer is lent (lendMem()), which makes share() copy while
/// the loan lasts. memVersion() changes with every write access (non-const mem(),
/// setDirtyMem(), update()); versions are unique in the process, so (frame, version) identifies a
/// pixel state. Writers that know which voxels they change say so (mem(lower, upper)); consumers
/// such as the undo recorder then ask changedRegionSince() instead of reading the whole frame.
/// A frame made by zeros() knows that its pixels are all zero until its first write access
/// (isKnownZero()): readers may then answer without reading them, and untouched pages of a fresh
/// mapping stay out of memory.
class SharedImage : public Image
{
public:
    /// Inclusive voxel box; empty when any upper coordinate is below its lower one.
    struct VoxelBox
    {
        Eigen::Vector3i lower = Eigen::Vector3i::Zero();
        Eigen::Vector3i upper = Eigen::Vector3i::Constant(-1);
        bool empty() const { return (upper.array() < lower.array()).any(); }
    };

    /// A null image becomes an empty UInt8 image.
    explicit SharedImage(std::unique_ptr<MemImage> mem,
                         const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity());
    /// A frame of zeroed pixels of the descriptor's element type and size that is known to be
    /// zero until its first write access; null for an unknown element type.
    static std::unique_ptr<SharedImage> zeros(const ImageDescriptor &descriptor,
                                              const Eigen::Matrix4d &matrix
                                              = Eigen::Matrix4d::Identity());
    ~SharedImage() override;
    SharedImage(const SharedImage &) = delete;
    SharedImage &operator=(const SharedImage &) = delete;

    /// Write access; bumps memVersion(). Writers that keep the pointer across other readers call
    /// setDirtyMem() after writing. Copies the pixels first when they are shared (share()).
    MemImage *mem();
    /// Read access; never copies.
    const MemImage *mem() const { return m_mem.get(); }
    /// Write access through a pointer kept for a time nobody here controls (a numpy view of the
    /// pixels): until every loan is returned (returnLentMem()), share() copies the pixels instead
    /// of sharing them, so that no share ever sees a write made later through that pointer.
    /// Bumps memVersion() as mem() does; the writes made through the pointer later do not.
    MemImage *lendMem();
    void returnLentMem();
    uint64_t memVersion() const { return m_memVersion.load(std::memory_order_acquire); }
    /// True while every pixel is known to be zero: the frame was made by zeros() (or is a
    /// share() or clone() of such a frame) and no write access was asked since. False says
    /// nothing about the pixels.
    bool isKnownZero() const { return m_zeroVersion != 0 && memVersion() == m_zeroVersion; }
    /// Write access for a writer that changes only voxels inside [lower, upper] (inclusive voxel
    /// indices, all channels); bumps memVersion() and remembers the box.
    MemImage *mem(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    /// Declares that the pixels changed.
    void setDirtyMem();
    /// Declares that only voxels inside [lower, upper] changed.
    void setDirtyMem(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    /// The union of the boxes written since the state `version` of this frame: an empty box when
    /// nothing was written, nothing when some write since then named no box (or is too old to be
    /// remembered), so that the whole frame must be taken as changed.
    std::optional<VoxelBox> changedRegionSince(uint64_t version) const;

    void setSpacing(const Eigen::Vector3d &spacing, bool isMetric) override;
    void setShiftScale(double shift, double scale) override;

    /// Takes pixels and descriptor of `other` (copied); the pose stays.
    void update(const SharedImage &other);
    /// Takes over the pixels and their descriptor; a null image is ignored.
    void update(std::unique_ptr<MemImage> mem);

    /// Deep copy: pixels, descriptor, pose; mask and deformation are shared. A copy of a frame
    /// known to be zero is made by zeros() without reading the pixels.
    std::unique_ptr<SharedImage> clone() const;
    /// A frame with the same pose, descriptor, mask and deformation whose pixels are this
    /// frame's, shared copy-on-write (see the class comment); nothing is copied now.
    std::unique_ptr<SharedImage> share() const;
    /// Whether another frame shares these pixels (share()).
    bool sharesPixels() const { return m_mem.use_count() > 1; }

    std::shared_ptr<Mask> mask() const { return m_mask; }
    void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }
    std::shared_ptr<Deformation> deformation() const { return m_deformation; }
    void setDeformation(std::shared_ptr<Deformation> deformation)
    {
        m_deformation = std::move(deformation);
    }

private:
    /// Gives this frame pixels of its own when they are shared.
    void detach();

    std::shared_ptr<MemImage> m_mem;
    std::atomic<uint64_t> m_memVersion;
    std::atomic<int> m_loans{0};  // pointers lent by lendMem() and not yet returned
    uint64_t m_zeroVersion = 0;   // the version at which the pixels were known zero; 0: never
    struct DirtyBox
    {
        uint64_t version;
        VoxelBox box;
    };
    mutable std::mutex m_dirtyMutex;
    std::vector<DirtyBox> m_dirtyBoxes;  // writes with a box, oldest first
    uint64_t m_dirtyFloor = 0;           // states before this version have no usable box list
    std::shared_ptr<Mask> m_mask;
    std::shared_ptr<Deformation> m_deformation;
};

}  // namespace Quarvex
