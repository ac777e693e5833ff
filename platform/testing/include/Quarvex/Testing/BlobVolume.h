#pragma once

// A small synthetic CT-like volume for painting tests and benchmarks: two bright spheres on a
// darker background, with an empty label map on the same grid. Header-only; the user links the
// data module.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <Eigen/Core>

#include <memory>
#include <utility>

namespace Quarvex::Testing {

struct BlobVolume
{
    std::unique_ptr<SharedImageSet> image;     ///< Int16, 1000 inside the blobs, 100 outside
    std::unique_ptr<SharedImageSet> labelMap;  ///< UInt8 zeros, same grid and pose
    Eigen::Vector3i blobA{18, 32, 8};          ///< voxel centres of the blobs
    Eigen::Vector3i blobB{46, 32, 8};
    double blobRadius = 7.0;  ///< voxels

    /// World point of a voxel centre.
    Eigen::Vector3d world(const Eigen::Vector3i &voxel) const
    {
        return image->get()->pixelToWorld(voxel.cast<double>());
    }
    uint8_t label(int x, int y, int z) const
    {
        return std::as_const(*labelMap).mem()->as<uint8_t>()->at(x, y, z);
    }
    void setLabel(int x, int y, int z, uint8_t value)
    {
        labelMap->get()->mem()->as<uint8_t>()->at(x, y, z) = value;
    }
    int16_t intensity(int x, int y, int z) const
    {
        return std::as_const(*image).mem()->as<int16_t>()->at(x, y, z);
    }
    bool insideBlob(const Eigen::Vector3i &v) const
    {
        return (v - blobA).cast<double>().norm() <= blobRadius
               || (v - blobB).cast<double>().norm() <= blobRadius;
    }
    /// Voxels holding `value`.
    std::size_t count(uint8_t value) const
    {
        const MemImage &mem = *std::as_const(*labelMap).mem();
        const auto *p = static_cast<const uint8_t *>(mem.rawPointer());
        std::size_t n = 0;
        for (std::size_t i = 0; i < mem.elements(); ++i)
            n += p[i] == value;
        return n;
    }
};

/// `frames` frames of w × h × s voxels (isotropic 1 mm unless `spacing` says otherwise), posed
/// by the world → image matrix `matrix`.
inline BlobVolume makeBlobVolume(int w = 64, int h = 64, int s = 16,
                                 const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity(),
                                 const Eigen::Vector3d &spacing = Eigen::Vector3d::Ones(),
                                 int frames = 1)
{
    BlobVolume v;
    v.image = std::make_unique<SharedImageSet>();
    v.labelMap = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f) {
        ImageDescriptor d(PixelType::Int16, w, h, s);
        d.setSpacing(spacing, true);
        auto mem = TypedImage<int16_t>::zeros(d);
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    mem->at(x, y, z) = v.insideBlob({x, y, z}) ? 1000 : 100;
        v.image->add(std::make_shared<SharedImage>(std::move(mem), matrix));
        ImageDescriptor ld(PixelType::UInt8, w, h, s);
        ld.setSpacing(spacing, true);
        v.labelMap->add(std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(ld), matrix));
    }
    v.image->setModality(Modality::CT);
    v.labelMap->setModality(Modality::Label);
    return v;
}

}  // namespace Quarvex::Testing
