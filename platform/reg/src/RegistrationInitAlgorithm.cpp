/*
 * Gives a registration its starting position by shifting the moving image set so that its bright
 * content lies over that of the fixed one. A centroid is computed in world coordinates for one
 * frame of each set, and their difference is then applied to the matrices of the moving set.
 * Rotation and scale are left alone.
 */
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Reg/RegistrationInitAlgorithm.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <optional>

namespace Quarvex {

namespace {

/// The world centroid of the frame's intensities above its mean (channel 0): what stands out
/// of the background decides, however large the background is.
std::optional<Eigen::Vector3d> centroid(const SharedImage &frame)
{
    const MemImage *mem = frame.mem();
    if (!mem)
        return std::nullopt;
    const ImageDescriptor &d = mem->descriptor();
    double total = 0.0;
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                total += mem->valueAt(x, y, z);
    // The element count includes the channels, so it is divided by them to give voxels: 200
    // elements in 2 channels are 100 voxels. Both max() calls keep the divisors at 1 or more.
    const double mean = total
                        / double(std::max<std::size_t>(
                            mem->elements() / std::size_t(std::max(d.channels, 1)), 1));
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double weight = 0.0;
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                // Voxels at or below the mean weigh nothing. For values 0, 0, 0, 8 the mean is 2
                // and only the last voxel counts, with weight 6.
                const double w = std::max(mem->valueAt(x, y, z) - mean, 0.0);
                sum += w * Eigen::Vector3d(x, y, z);
                weight += w;
            }
    // A constant frame has no voxel above its mean and so no centroid. The negated test also
    // catches a NaN weight.
    if (!(weight > 0.0))
        return std::nullopt;
    return frame.pixelToWorld(sum / weight);
}

}  // namespace

RegistrationInitAlgorithm::RegistrationInitAlgorithm(const SharedImageSet *fixed,
                                                     SharedImageSet *moving)
    : m_fixed(fixed)
    , m_moving(moving)
{
}

RegistrationInitAlgorithm::~RegistrationInitAlgorithm() = default;

void RegistrationInitAlgorithm::compute()
{
    if (!m_fixed || !m_moving || !m_fixed->get() || !m_moving->get()) {
        setStatus(IncompleteInput);
        return;
    }
    const std::optional<Eigen::Vector3d> target = centroid(*m_fixed->get());
    const std::optional<Eigen::Vector3d> source = centroid(*m_moving->get());
    // Leaves before any matrix is touched, so a failure does not move the image.
    if (!target || !source) {
        setStatus(Error);
        return;
    }
    // Moving the image by d in the world composes its world-to-image matrix with a shift by -d.
    Eigen::Affine3d shift = Eigen::Affine3d::Identity();
    // With the moving centroid at x = 10 and the fixed one at 30, d is 20: world x = 30 is shifted
    // to 10 and shows what lay there before.
    shift.translate(-(*target - *source));
    // The same world shift goes to each frame, which keeps the frames' positions relative to each
    // other.
    for (int i = 0; i < m_moving->size(); ++i)
        m_moving->setMatrix(m_moving->matrix(i) * shift.matrix(), i);
    setStatus(Success);
}

}  // namespace Quarvex
