/*
 * Bakes each frame's deformation into its pixels. An output voxel centre is taken to the world,
 * displaced by the deformation and taken back to pixel coordinates of the same frame, where the
 * source is sampled. Grid and pose therefore stay as they were, and a frame without a deformation
 * is copied. The finished buffers leave through deliverFrames as a new set.
 */
#include "FrameBuilder.h"
#include "ParallelFor.h"
#include "VoxelSampling.h"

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
    const Eigen::Vector3i size(d.width, d.height, d.slices);
    T *dst = out.pointer();

    QVX_PARALLEL_FOR
    for (int z = 0; z < d.slices; ++z) {
        for (int y = 0; y < d.height; ++y) {
            for (int x = 0; x < d.width; ++x) {
                T *voxel = dst + out.index(x, y, z);
                const Eigen::Vector3d world = geometry.pixelToWorld(Eigen::Vector3d(x, y, z));
                // The deformation is applied to the output position to find where to read, not to
                // move source voxels. This way each output voxel is visited exactly once and
                // stretched regions get no holes.
                Eigen::Vector3d p = geometry.worldToPixel(deformation.apply(world));
                if (size.z() == 1)
                    p.z() = 0;  // a flat frame is deformed within its plane
                ImagingDetail::sampleVoxel(in, p, !nearest, voxel);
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
        // A reference set is accepted by the constructor but ends here, before a frame is touched.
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
                // The cast holds because the new buffer was made from the frame's own descriptor,
                // so both have the same pixel type.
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
