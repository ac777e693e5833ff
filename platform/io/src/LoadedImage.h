#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/Modality.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class MemImage;
class SharedImage;
class SharedImageSet;

namespace IO::Detail {

/// Frames read from one file, before they become an image set.
struct LoadedImage
{
    std::vector<std::shared_ptr<SharedImage>> frames;
    Properties metaData{"MetaData"};  ///< header fields worth keeping, as text
    Modality modality = Modality::NA;
    PixelType originalPixelType = PixelType::UInt8;  ///< element type stored in the file
};

/// World → image matrix from ITK-style geometry: `origin` is the LPS position (mm) of voxel 0,
/// `direction` the unit axis columns, `size` in voxels. Image coordinates are centred mm.
Eigen::Matrix4d matrixFromItkGeometry(const Eigen::Vector3d &origin,
                                      const Eigen::Matrix3d &direction,
                                      const Eigen::Vector3d &spacing, const Eigen::Vector3i &size);
/// The inverse of matrixFromItkGeometry(): origin of voxel 0 and direction columns (LPS).
void itkGeometryFromMatrix(const Eigen::Matrix4d &matrix, const Eigen::Vector3d &spacing,
                           const Eigen::Vector3i &size, Eigen::Vector3d &origin,
                           Eigen::Matrix3d &direction);

/// True when the frame's axes form a left-handed system (det of the image → world part < 0).
bool isLeftHanded(const SharedImage &frame);
/// Reverses the slice order and the z axis together, so world positions of voxels are kept and
/// a left-handed frame becomes right-handed (and back).
void flipSlices(SharedImage &frame);
/// Reverses the slice order of a buffer in place.
void reverseSlices(MemImage &mem);

/// An image set of the frames with "topDown", the original pixel type, the header fields and a
/// data-source record naming `loaderId`, `path`, `config` and `imageIndex`.
std::unique_ptr<SharedImageSet> makeLoadedSet(LoadedImage loaded, const std::string &path,
                                              const std::string &loaderId, const Properties &config,
                                              int imageIndex);

/// File name without the extension the loader matched ("brain.nii.gz" gives "brain").
std::string baseName(const std::string &path);

}  // namespace IO::Detail
}  // namespace Quarvex
