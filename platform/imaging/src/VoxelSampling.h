#pragma once

#include <Quarvex/Data/TypedImage.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace Quarvex::ImagingDetail {

/// Writes the channels of `in` at the continuous pixel position `p` to `voxel`: zero outside the
/// image (more than half a voxel beyond its edge), else the nearest voxel or a trilinear blend
/// with the edge voxels repeated half a voxel outwards.
template <class T>
void sampleVoxel(const TypedImage<T> &in, const Eigen::Vector3d &p, bool linear, T *voxel)
{
    const ImageDescriptor &d = in.descriptor();
    const int channels = d.channels;
    const Eigen::Vector3i size(d.width, d.height, d.slices);
    const T *src = in.pointer();
    bool inside = true;
    for (int i = 0; i < 3; ++i)
        inside = inside && p[i] >= -0.5 && p[i] < size[i] - 0.5;
    if (!inside) {
        std::fill(voxel, voxel + channels, T(0));
        return;
    }
    if (!linear) {
        const int ix = std::clamp(int(std::floor(p.x() + 0.5)), 0, size.x() - 1);
        const int iy = std::clamp(int(std::floor(p.y() + 0.5)), 0, size.y() - 1);
        const int iz = std::clamp(int(std::floor(p.z() + 0.5)), 0, size.z() - 1);
        const T *s = src + in.index(ix, iy, iz);
        std::copy(s, s + channels, voxel);
        return;
    }
    int i0[3], i1[3];
    double f[3];
    for (int i = 0; i < 3; ++i) {
        const double fl = std::floor(p[i]);
        f[i] = p[i] - fl;
        i0[i] = std::clamp(int(fl), 0, size[i] - 1);
        i1[i] = std::clamp(int(fl) + 1, 0, size[i] - 1);
    }
    for (int c = 0; c < channels; ++c) {
        auto at = [&](int x0, int y0, int z0) { return double(src[in.index(x0, y0, z0, c)]); };
        const double c00 = at(i0[0], i0[1], i0[2]) * (1 - f[0]) + at(i1[0], i0[1], i0[2]) * f[0];
        const double c10 = at(i0[0], i1[1], i0[2]) * (1 - f[0]) + at(i1[0], i1[1], i0[2]) * f[0];
        const double c01 = at(i0[0], i0[1], i1[2]) * (1 - f[0]) + at(i1[0], i0[1], i1[2]) * f[0];
        const double c11 = at(i0[0], i1[1], i1[2]) * (1 - f[0]) + at(i1[0], i1[1], i1[2]) * f[0];
        const double c0 = c00 * (1 - f[1]) + c10 * f[1];
        const double c1 = c01 * (1 - f[1]) + c11 * f[1];
        voxel[c] = toElement<T>(c0 * (1 - f[2]) + c1 * f[2]);
    }
}

}  // namespace Quarvex::ImagingDetail
