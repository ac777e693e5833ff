/*
 * Represents a deformation as a 3D grid of float displacement vectors and moves world points by
 * the interpolated vector. Both constructors leave a field that is not null and has three float
 * channels, which the raw pointer reads in displacement() and isIdentity() rely on. The field
 * starts at zero, meaning no movement, unless a matching one is supplied.
 */
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

std::unique_ptr<SharedImage> zeroField(int width, int height, int slices,
                                       const Eigen::Vector3d &spacing, bool isMetric,
                                       const Eigen::Matrix4d &matrix)
{
    // Sizes of at least one voxel keep the field usable when downsampling divides a thin dimension
    // down to zero.
    ImageDescriptor d(PixelType::Float, std::max(1, width), std::max(1, height),
                      std::max(1, slices), 3);
    d.setSpacing(spacing, isMetric);
    return std::make_unique<SharedImage>(TypedImage<float>::zeros(d), matrix);
}

}  // namespace

GlDenseDeformation::GlDenseDeformation(const SharedImage *reference, int downsample)
{
    downsample = std::max(1, downsample);
    if (!reference) {
        m_field = zeroField(1, 1, 1, Eigen::Vector3d::Ones(), true, Eigen::Matrix4d::Identity());
        return;
    }
    const ImageDescriptor &r = reference->descriptor();
    // Spacing grows as the grid shrinks: 100 voxels at spacing 1 with factor 4 become 25 voxels at
    // spacing 4.
    m_field = zeroField(r.width / downsample, r.height / downsample, r.slices / downsample,
                        r.spacing * double(downsample), r.isMetric, reference->matrix());
}

GlDenseDeformation::GlDenseDeformation(std::unique_ptr<SharedImage> field)
    : m_field(std::move(field))
{
    if (!m_field) {
        m_field = zeroField(1, 1, 1, Eigen::Vector3d::Ones(), true, Eigen::Matrix4d::Identity());
        return;
    }
    const ImageDescriptor &d = m_field->descriptor();
    // A field of another format keeps its geometry but loses its values. The new field is built
    // before the old one is released, so the references into the old one stay valid during the
    // call.
    if (d.pixelType != PixelType::Float || d.channels != 3)
        m_field = zeroField(d.width, d.height, d.slices, d.spacing, d.isMetric, m_field->matrix());
}

void GlDenseDeformation::setTransformation(const Eigen::Matrix4d &matrix)
{
    // Moves the grid in the world; the stored vectors are not rotated or changed.
    m_field->setMatrix(matrix);
}

Eigen::Vector3d GlDenseDeformation::displacement(const Eigen::Vector3d &world) const
{
    const ImageDescriptor &d = m_field->descriptor();
    const auto *values = static_cast<const float *>(m_field->mem()->rawPointer());
    const Eigen::Vector3d p = m_field->worldToPixel(world);
    const int size[3] = {d.width, d.height, d.slices};
    int low[3];
    double weight[3];
    for (int a = 0; a < 3; ++a) {
        // Clamping gives points outside the grid the displacement at its border.
        const double c = std::clamp(p[a], 0.0, double(size[a] - 1));
        // A coordinate of 2.25 gives low 2 and weight 0.25, so the upper neighbour counts for a
        // quarter.
        low[a] = std::min(int(std::floor(c)), size[a] - 1);
        weight[a] = c - low[a];
    }
    const auto index = [&](int x, int y, int z) {
        // Three floats per voxel, x running fastest: in a 10 by 10 slice, voxel (1, 2, 0) starts
        // at 3 * 21 = 63.
        return 3
               * (std::size_t(x)
                  + std::size_t(d.width) * (std::size_t(y) + std::size_t(d.height) * z));
    };
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int corner = 0; corner < 8; ++corner) {
        int at[3];
        double w = 1.0;
        for (int a = 0; a < 3; ++a) {
            // Each bit of corner picks the lower or upper neighbour on one axis; corner 5 is upper
            // in x and z, lower in y.
            const bool high = (corner >> a) & 1;
            // On the last voxel the upper neighbour would lie outside the grid, so it is held at
            // the edge.
            at[a] = std::min(low[a] + (high ? 1 : 0), size[a] - 1);
            w *= high ? weight[a] : 1.0 - weight[a];
        }
        if (w == 0.0)
            continue;
        const float *v = values + index(at[0], at[1], at[2]);
        sum += w * Eigen::Vector3d(v[0], v[1], v[2]);
    }
    return sum;
}

Eigen::Vector3d GlDenseDeformation::apply(const Eigen::Vector3d &world) const
{
    return world + displacement(world);
}

bool GlDenseDeformation::isIdentity() const
{
    const auto *values = static_cast<const float *>(m_field->mem()->rawPointer());
    const std::size_t count = m_field->descriptor().numElements();
    // Exact comparison: even a tiny displacement makes this false.
    return std::all_of(values, values + count, [](float v) { return v == 0.0f; });
}

std::unique_ptr<Deformation> GlDenseDeformation::clone() const
{
    return std::make_unique<GlDenseDeformation>(m_field->clone());
}

}  // namespace Quarvex
