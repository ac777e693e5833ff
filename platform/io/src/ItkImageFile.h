#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Data/PixelBuffer.h>

#include <string>
#include <utility>
#include <vector>

/// Reading and writing through ITK's ImageIO classes, which decode straight into our pixel
/// buffers (no itk::Image in between). ITK carries its own Eigen, so this interface uses plain
/// arrays; ItkImageBridge.cpp converts to and from frames.
namespace Quarvex::IO::Itk {

enum class Format { Nifti, MetaImage, Nrrd, HDF5, Png, Jpeg, Bmp, Tiff };

/// One file's voxels and ITK-style geometry: origin = LPS position (mm) of voxel 0, direction
/// columns row-major in `direction`, spacing in mm; size[3] counts volumes (frames).
struct Volume
{
    PixelBuffer data;   ///< all volumes, one after the other (interleaved channels)
    int pixelType = 0;  ///< PixelType code
    int size[4] = {1, 1, 1, 1};
    int channels = 1;
    double origin[3] = {0, 0, 0};
    double spacing[3] = {1, 1, 1};
    double direction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int modality = 0;  ///< Modality code named by the header, 0 when none
    std::vector<std::pair<std::string, std::string>> metaData;
};

/// The file's voxels and geometry. FileFormat for a file that is damaged, not of the format or
/// not held by us; Io when it or its data files cannot be read; Failed when memory runs out.
Utils::Expected<Volume, Error> readVolume(const std::string &path, Format format);

/// Writes `volume` (its `data` may be empty, then `voxels` is written); atomic: the files appear
/// only when complete. InvalidInput for an image the format cannot hold, Io when writing fails.
Utils::Expected<void, Error> writeVolume(const std::string &path, Format format,
                                         const Volume &volume, const void *voxels, bool compress);

}  // namespace Quarvex::IO::Itk
