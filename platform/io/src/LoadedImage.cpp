/*
 * Converts between ITK-style geometry (voxel 0 origin, direction columns) and the centred world →
 * image matrix a frame stores, and builds the image set from loaded frames. Both conversions use
 * centre(), so they undo each other for the same size and spacing. Flipping slices changes matrix
 * and voxels as one step. makeLoadedSet() takes over the frames and records their name, header
 * fields and source.
 */
#include "LoadedImage.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <Eigen/LU>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quarvex::IO::Detail {

namespace {

Eigen::Vector3d centre(const Eigen::Vector3i &size)
{
    return (size.cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
}

}  // namespace

Eigen::Matrix4d matrixFromItkGeometry(const Eigen::Vector3d &origin,
                                      const Eigen::Matrix3d &direction,
                                      const Eigen::Vector3d &spacing, const Eigen::Vector3i &size)
{
    // image → world is [D | o + D·diag(s)·c]; the frame stores its inverse.
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>() = direction;
    // The world position of the volume's centre. With three slices 2 mm apart, an identity
    // direction and origin z = 10, centre() gives 1 and z becomes 10 + 2 · 1 = 12.
    imageToWorld.topRightCorner<3, 1>() = origin + direction * spacing.cwiseProduct(centre(size));
    return imageToWorld.inverse();
}

void itkGeometryFromMatrix(const Eigen::Matrix4d &matrix, const Eigen::Vector3d &spacing,
                           const Eigen::Vector3i &size, Eigen::Vector3d &origin,
                           Eigen::Matrix3d &direction)
{
    const Eigen::Matrix4d imageToWorld = matrix.inverse();
    direction = imageToWorld.topLeftCorner<3, 3>();
    origin = imageToWorld.topRightCorner<3, 1>() - direction * spacing.cwiseProduct(centre(size));
}

bool isLeftHanded(const SharedImage &frame)
{
    // The stored matrix is world → image; its inverse has a determinant of the same sign, so no
    // inversion is needed.
    return frame.matrix().topLeftCorner<3, 3>().determinant() < 0.0;
}

void reverseSlices(MemImage &mem)
{
    const ImageDescriptor &d = mem.descriptor();
    const size_t sliceBytes
        = size_t(d.width) * size_t(d.height) * size_t(d.channels) * size_t(d.typeSize());
    if (d.slices < 2 || sliceBytes == 0)
        return;
    auto *bytes = static_cast<unsigned char *>(mem.rawPointer());
    std::vector<unsigned char> swap(sliceBytes);
    // With five slices, 0 swaps with 4 and 1 with 3; the middle one stays.
    for (int k = 0; k < d.slices / 2; ++k) {
        unsigned char *a = bytes + size_t(k) * sliceBytes;
        unsigned char *b = bytes + size_t(d.slices - 1 - k) * sliceBytes;
        std::memcpy(swap.data(), a, sliceBytes);
        std::memcpy(a, b, sliceBytes);
        std::memcpy(b, swap.data(), sliceBytes);
    }
}

// Slices k and n - 1 - k lie at opposite z about the centre, so swapping them and negating z
// cancel out. Of four slices 2 mm apart, slice 0 goes from -3 mm to +3 mm. One change without the
// other would mirror the image.
void flipSlices(SharedImage &frame)
{
    // The image centre stays the same world point, so only the z column of image → world
    // changes sign; the rows of the inverse are what the frame stores.
    Eigen::Matrix4d m = frame.matrix();
    m.row(2) = -m.row(2);
    frame.setMatrix(m);
    reverseSlices(*frame.mem());
}

std::string baseName(const std::string &path)
{
    std::string name = Filesystem::Path(path).filename();
    for (const char *ext : {".nii.gz", ".gz"}) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    const size_t dot = name.find_last_of('.');
    // `dot > 0` keeps a name such as ".hidden" from becoming empty.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::unique_ptr<SharedImageSet> makeLoadedSet(LoadedImage loaded, const std::string &path,
                                              const std::string &loaderId, const Properties &config,
                                              int imageIndex)
{
    auto set = std::make_unique<SharedImageSet>();
    for (auto &frame : loaded.frames)
        set->add(std::move(frame));
    set->setName(baseName(path));
    set->setModality(loaded.modality);
    set->properties().setParam("topDown", true);
    set->properties().setParam("originalPixelType", int(loaded.originalPixelType));
    if (!loaded.metaData.params().empty())
        *set->properties().getOrAddSubProperties("MetaData") = loaded.metaData;
    DataSourceComponent::DataSourceInfo source;
    source.filename = path;
    source.ioAlgorithmName = loaderId;
    source.config = config;
    source.imageIndex = imageIndex;
    set->components().getOrCreate<DataSourceComponent>()->setSources({source});
    return set;
}

}  // namespace Quarvex::IO::Detail
