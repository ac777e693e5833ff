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
    m_dirtyFloor = m_memVersion.load(std::memory_order_relaxed);
    setMatrix(matrix);
}

std::unique_ptr<SharedImage> SharedImage::zeros(const ImageDescriptor &descriptor,
                                                const Eigen::Matrix4d &matrix)
{
    std::unique_ptr<MemImage> mem = MemImage::create(descriptor);
    if (!mem)
        return nullptr;
    auto frame = std::make_unique<SharedImage>(std::move(mem), matrix);
    frame->m_zeroVersion = frame->memVersion();
    return frame;
}

SharedImage::~SharedImage() = default;

// Boxes kept per frame; beyond this the two oldest are merged into their bounding box, so that
// a long stroke of many stamps still names the region it wrote.
constexpr size_t kMaxDirtyBoxes = 256;

void SharedImage::detach()
{
    // Only the frame's owner writes, and shares are made on its side: a count that drops to one
    // meanwhile merely costs a copy that was not needed. Once it reads one, the fence orders the
    // reads of the share's last holder (done before it let go) before the writes that follow.
    // Pixels known to be zero are made anew rather than read: untouched pages stay untouched.
    if (m_mem.use_count() > 1)
        m_mem = std::shared_ptr<MemImage>(isKnownZero() ? MemImage::create(m_mem->descriptor())
                                                        : m_mem->clone());
    else
        std::atomic_thread_fence(std::memory_order_acquire);
}

MemImage *SharedImage::mem()
{
    detach();
    setDirtyMem();
    return m_mem.get();
}

MemImage *SharedImage::lendMem()
{
    MemImage *pixels = mem();
    m_loans.fetch_add(1, std::memory_order_acq_rel);
    return pixels;
}

void SharedImage::returnLentMem()
{
    m_loans.fetch_sub(1, std::memory_order_acq_rel);
}

MemImage *SharedImage::mem(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    detach();
    setDirtyMem(lower, upper);
    return m_mem.get();
}

void SharedImage::setDirtyMem()
{
    std::lock_guard<std::mutex> lock(m_dirtyMutex);
    const uint64_t version = nextVersion();
    m_dirtyBoxes.clear();
    m_dirtyFloor = version;
    m_memVersion.store(version, std::memory_order_release);
}

void SharedImage::setDirtyMem(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    std::lock_guard<std::mutex> lock(m_dirtyMutex);
    const uint64_t version = nextVersion();
    if (m_dirtyBoxes.size() >= kMaxDirtyBoxes) {
        // The merged box carries the newer version: a reader since a version between the two
        // gets a box too large, never one too small.
        DirtyBox &second = m_dirtyBoxes[1];
        const VoxelBox &first = m_dirtyBoxes.front().box;
        if (second.box.empty()) {
            second.box = first;
        } else if (!first.empty()) {
            second.box.lower = second.box.lower.cwiseMin(first.lower);
            second.box.upper = second.box.upper.cwiseMax(first.upper);
        }
        m_dirtyBoxes.erase(m_dirtyBoxes.begin());
    }
    m_dirtyBoxes.push_back({version, {lower, upper}});
    m_memVersion.store(version, std::memory_order_release);
}

std::optional<SharedImage::VoxelBox> SharedImage::changedRegionSince(uint64_t version) const
{
    std::lock_guard<std::mutex> lock(m_dirtyMutex);
    if (version < m_dirtyFloor || version > m_memVersion.load(std::memory_order_relaxed))
        return std::nullopt;
    VoxelBox result;
    for (const DirtyBox &entry : m_dirtyBoxes) {
        if (entry.version <= version || entry.box.empty())
            continue;
        if (result.empty()) {
            result = entry.box;
        } else {
            result.lower = result.lower.cwiseMin(entry.box.lower);
            result.upper = result.upper.cwiseMax(entry.box.upper);
        }
    }
    return result;
}

void SharedImage::setSpacing(const Eigen::Vector3d &spacing, bool isMetric)
{
    Image::setSpacing(spacing, isMetric);
    // The pixels' descriptor changes too: a share keeps the one it was made with.
    if (m_mem->descriptor().spacing != m_descriptor.spacing
        || m_mem->descriptor().isMetric != m_descriptor.isMetric)
        detach();
    m_mem->setDescriptor(m_descriptor);
}

void SharedImage::setShiftScale(double shift, double scale)
{
    Image::setShiftScale(shift, scale);
    if (m_mem->descriptor().shift != m_descriptor.shift
        || m_mem->descriptor().scale != m_descriptor.scale)
        detach();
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

std::unique_ptr<SharedImage> SharedImage::share() const
{
    // Pixels lent to an outside writer may still change under a share: the share gets a copy.
    if (m_loans.load(std::memory_order_acquire) > 0)
        return clone();
    auto copy = std::make_unique<SharedImage>(nullptr, matrix());
    copy->m_mem = m_mem;
    copy->m_descriptor = m_descriptor;
    copy->m_mask = m_mask;
    copy->m_deformation = m_deformation;
    if (isKnownZero())
        copy->m_zeroVersion = copy->memVersion();
    return copy;
}

std::unique_ptr<SharedImage> SharedImage::clone() const
{
    auto copy = isKnownZero() ? zeros(m_mem->descriptor(), matrix())
                              : std::make_unique<SharedImage>(m_mem->clone(), matrix());
    copy->m_mask = m_mask;
    copy->m_deformation = m_deformation;
    return copy;
}

}  // namespace Quarvex
