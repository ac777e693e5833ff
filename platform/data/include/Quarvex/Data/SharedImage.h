#pragma once

#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/MemImage.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Quarvex {

class Deformation;
class Mask;

/// A frame: geometry plus its CPU pixels. No copy-on-write: clone() copies the pixels at once.
/// memVersion() changes with every write access (non-const mem(), setDirtyMem(), update());
/// versions are unique in the process, so (frame, version) identifies a pixel state.
class SharedImage : public Image
{
public:
    /// A null image becomes an empty UInt8 image.
    explicit SharedImage(std::unique_ptr<MemImage> mem,
                         const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity());
    ~SharedImage() override;
    SharedImage(const SharedImage &) = delete;
    SharedImage &operator=(const SharedImage &) = delete;

    /// Write access; bumps memVersion(). Writers that keep the pointer across other readers call
    /// setDirtyMem() after writing.
    MemImage *mem();
    /// Read access; never copies.
    const MemImage *mem() const { return m_mem.get(); }
    uint64_t memVersion() const { return m_memVersion.load(std::memory_order_acquire); }
    /// Declares that the pixels changed.
    void setDirtyMem();

    void setSpacing(const Eigen::Vector3d &spacing, bool isMetric) override;
    void setShiftScale(double shift, double scale) override;

    /// Takes pixels and descriptor of `other` (copied); the pose stays.
    void update(const SharedImage &other);
    /// Takes over the pixels and their descriptor; a null image is ignored.
    void update(std::unique_ptr<MemImage> mem);

    /// Deep copy: pixels, descriptor, pose; mask and deformation are shared.
    std::unique_ptr<SharedImage> clone() const;

    std::shared_ptr<Mask> mask() const { return m_mask; }
    void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }
    std::shared_ptr<Deformation> deformation() const { return m_deformation; }
    void setDeformation(std::shared_ptr<Deformation> deformation)
    {
        m_deformation = std::move(deformation);
    }

private:
    std::unique_ptr<MemImage> m_mem;
    std::atomic<uint64_t> m_memVersion;
    std::shared_ptr<Mask> m_mask;
    std::shared_ptr<Deformation> m_deformation;
};

}  // namespace Quarvex
