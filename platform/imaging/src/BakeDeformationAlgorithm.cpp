#include "FrameBuilder.h"
#include "ParallelFor.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/Deformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BakeDeformationAlgorithm.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

template <class T>
void bake(const TypedImage<T> &in, const SharedImage &geometry, const Deformation &deformation,
          TypedImage<T> &out, bool nearest)
{
    const ImageDescriptor &d = in.descriptor();
    const int channels = d.channels;
    const Eigen::Vector3i size(d.width, d.height, d.slices);
    const T *src = in.pointer();
    T *dst = out.pointer();

    QVX_PARALLEL_FOR
    for (int z = 0; z < d.slices; ++z) {
        for (int y = 0; y < d.height; ++y) {
            for (int x = 0; x < d.width; ++x) {
                T *voxel = dst + out.index(x, y, z);
                const Eigen::Vector3d world = geometry.pixelToWorld(Eigen::Vector3d(x, y, z));
                Eigen::Vector3d p = geometry.worldToPixel(deformation.apply(world));
                if (size.z() == 1)
                    p.z() = 0;  // a flat frame is deformed within its plane
                bool inside = true;
                for (int i = 0; i < 3; ++i)
                    inside = inside && p[i] >= -0.5 && p[i] < size[i] - 0.5;
                if (!inside) {
                    std::fill(voxel, voxel + channels, T(0));
                    continue;
                }
                if (nearest) {
                    const int ix = std::clamp(int(std::floor(p.x() + 0.5)), 0, size.x() - 1);
                    const int iy = std::clamp(int(std::floor(p.y() + 0.5)), 0, size.y() - 1);
                    const int iz = std::clamp(int(std::floor(p.z() + 0.5)), 0, size.z() - 1);
                    const T *s = src + in.index(ix, iy, iz);
                    std::copy(s, s + channels, voxel);
                    continue;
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
                    auto at = [&](int x0, int y0, int z0) {
                        return double(src[in.index(x0, y0, z0, c)]);
                    };
                    const double c00
                        = at(i0[0], i0[1], i0[2]) * (1 - f[0]) + at(i1[0], i0[1], i0[2]) * f[0];
                    const double c10
                        = at(i0[0], i1[1], i0[2]) * (1 - f[0]) + at(i1[0], i1[1], i0[2]) * f[0];
                    const double c01
                        = at(i0[0], i0[1], i1[2]) * (1 - f[0]) + at(i1[0], i0[1], i1[2]) * f[0];
                    const double c11
                        = at(i0[0], i1[1], i1[2]) * (1 - f[0]) + at(i1[0], i1[1], i1[2]) * f[0];
                    const double c0 = c00 * (1 - f[1]) + c10 * f[1];
                    const double c1 = c01 * (1 - f[1]) + c11 * f[1];
                    voxel[c] = toElement<T>(c0 * (1 - f[2]) + c1 * f[2]);
                }
            }
        }
    }
}

}  // namespace

BakeDeformationAlgorithm::BakeDeformationAlgorithm(SharedImageSet *input, SharedImageSet *reference)
    : m_input(input)
    , m_reference(reference)
{
}

BakeDeformationAlgorithm::~BakeDeformationAlgorithm() = default;

void BakeDeformationAlgorithm::compute()
{
    setStatus(Running);
    if (!m_input || m_input->empty()) {
        setStatus(IncompleteInput);
        return;
    }
    if (m_reference) {
        QVX_LOG_ERROR("BakeDeformation", "Baking onto a reference grid is not offered");
        setStatus(Error);
        return;
    }
    std::vector<std::unique_ptr<MemImage>> mems;
    std::vector<Eigen::Matrix4d> matrices;
    for (int i = 0; i < m_input->size(); ++i) {
        const SharedImage &frame = *m_input->get(i);
        const std::shared_ptr<Deformation> deformation = frame.deformation();
        if (!deformation) {
            mems.push_back(frame.mem()->clone());
        } else {
            auto mem = MemImage::createUninitialized(frame.descriptor());
            visitTyped(*mem, [&](auto &out) {
                using T = typename std::decay_t<decltype(out)>::ValueType;
                bake(static_cast<const TypedImage<T> &>(*frame.mem()), frame, *deformation, out,
                     m_nearest.value());
            });
            mems.push_back(std::move(mem));
        }
        matrices.push_back(frame.matrix());
    }
    m_output.add(ImagingDetail::deliverFrames(*m_input, std::move(mems), matrices, true));
    setStatus(Success);
}

}  // namespace Quarvex
