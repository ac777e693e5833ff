#pragma once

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

/// "" on success, else why the file cannot be read.
std::string readVolume(const std::string &path, Format format, Volume &out);

/// Writes `volume` (its `data` may be empty, then `voxels` is written); atomic: the files appear
/// only when complete. "" on success, else why.
std::string writeVolume(const std::string &path, Format format, const Volume &volume,
                        const void *voxels, bool compress);

}  // namespace Quarvex::IO::Itk
