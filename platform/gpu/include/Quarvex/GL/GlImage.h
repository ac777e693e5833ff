#pragma once

#include <Quarvex/Data/ImageDescriptor.h>

#include <Eigen/Core>

#include <cstdint>

namespace Quarvex {

class MemImage;

/// An image in GPU memory: a 2D texture for one slice, a 3D texture for more. 8-bit images are
/// normalised textures (a value v reads as v / 255 and a written f is stored as round(f · 255)),
/// float images are 32-bit float textures; three channels are stored with a fourth that reads
/// as 1. Other element types are not supported (isValid() false). Create, use and destroy it
/// with an OpenGL context current (GlImage objects of one share group may be used in any
/// context of it).
class GlImage
{
public:
    /// Allocates the texture (contents undefined); an unsupported descriptor or no current
    /// context gives an invalid image.
    explicit GlImage(const ImageDescriptor &descriptor);
    ~GlImage();
    GlImage(const GlImage &) = delete;
    GlImage &operator=(const GlImage &) = delete;

    bool isValid() const { return m_texture != 0; }
    const ImageDescriptor &descriptor() const { return m_descriptor; }
    bool is3D() const { return m_descriptor.slices > 1; }
    /// The texture name and its target (GL_TEXTURE_2D or GL_TEXTURE_3D).
    unsigned texture() const { return m_texture; }
    unsigned target() const;

    /// Copies the whole image from CPU memory of the same size, type and channels; false when
    /// they differ.
    bool upload(const MemImage &image);
    /// Copies the voxels of the inclusive box [lower, upper] (clamped to the image) into the
    /// same voxels of `image`, which has this image's size, type and channels; false when they
    /// differ or the box is empty.
    bool download(MemImage &image, const Eigen::Vector3i &lower,
                  const Eigen::Vector3i &upper) const;
    /// The whole image.
    bool download(MemImage &image) const;

private:
    ImageDescriptor m_descriptor;
    unsigned m_texture = 0;
};

}  // namespace Quarvex
