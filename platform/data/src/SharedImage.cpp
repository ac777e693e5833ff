#include <Quarvex/Data/SharedImage.h>

#include <utility>

namespace Quarvex {

namespace {

/// Process-wide, so that (frame, version) never repeats even when a frame's address is reused.
uint64_t nextVersion()
{
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

SharedImage::SharedImage(std::unique_ptr<MemImage> mem, const Eigen::Matrix4d &matrix)
    : m_mem(mem ? std::move(mem) : MemImage::create(ImageDescriptor()))
    , m_memVersion(nextVersion())
{
    m_descriptor = m_mem->descriptor();
    setMatrix(matrix);
}

SharedImage::~SharedImage() = default;

MemImage *SharedImage::mem()
{
    setDirtyMem();
    return m_mem.get();
}

void SharedImage::setDirtyMem()
{
    m_memVersion.store(nextVersion(), std::memory_order_release);
}

void SharedImage::setSpacing(const Eigen::Vector3d &spacing, bool isMetric)
{
    Image::setSpacing(spacing, isMetric);
    m_mem->setDescriptor(m_descriptor);
}

void SharedImage::setShiftScale(double shift, double scale)
{
    Image::setShiftScale(shift, scale);
    m_mem->setDescriptor(m_descriptor);
}

void SharedImage::update(const SharedImage &other)
{
    if (&other == this)
        return;
    update(other.m_mem->clone());
}

void SharedImage::update(std::unique_ptr<MemImage> mem)
{
    if (!mem)
        return;
    m_mem = std::move(mem);
    m_descriptor = m_mem->descriptor();
    setDirtyMem();
}

std::unique_ptr<SharedImage> SharedImage::clone() const
{
    auto copy = std::make_unique<SharedImage>(m_mem->clone(), matrix());
    copy->m_mask = m_mask;
    copy->m_deformation = m_deformation;
    return copy;
}

}  // namespace Quarvex
