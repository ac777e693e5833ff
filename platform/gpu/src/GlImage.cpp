/*
 * Holds an image as an OpenGL texture and copies its elements from and to memory. A descriptor is
 * first mapped to GL formats; the constructor allocates the texture without contents, upload fills
 * all of it, and download reads a box back slice by slice through a Framebuffer. Both transfers
 * demand a memory image of the same layout and a current context, and return false otherwise. They
 * set pixel alignment for tightly packed rows and restore the former value afterwards.
 */
#include "CurrentFunctions.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/GL/Framebuffer.h>
#include <Quarvex/GL/GlImage.h>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quarvex {

namespace {

// How GL stores the texture (internal) and how the elements lie in memory (client, type). An
// internal value of 0 marks a layout that cannot be a texture, and the constructor refuses it.
struct Format
{
    GLenum internal = 0;
    GLenum client = 0;
    GLenum type = 0;
};

Format formatOf(const ImageDescriptor &d)
{
    static const GLenum clientByChannels[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    if (d.channels < 1 || d.channels > 4)
        return {};
    const GLenum client = clientByChannels[d.channels - 1];
    if (d.pixelType == PixelType::UInt8) {
        // Three byte channels are stored as four, but the client format stays GL_RGB, so GL
        // converts on transfer and memory keeps three bytes per element.
        static const GLenum internal[] = {GL_R8, GL_RG8, GL_RGBA8, GL_RGBA8};
        return {internal[d.channels - 1], client, GL_UNSIGNED_BYTE};
    }
    if (d.pixelType == PixelType::Float) {
        // Three-channel float textures are not colour-renderable everywhere: use four.
        static const GLenum internal[] = {GL_R32F, GL_RG32F, GL_RGBA32F, GL_RGBA32F};
        return {internal[d.channels - 1], client, GL_FLOAT};
    }
    return {};
}

bool sameLayout(const ImageDescriptor &a, const ImageDescriptor &b)
{
    // Spacing and placement are left out on purpose of the copy: only the extent and element type
    // decide whether the bytes fit.
    return a.width == b.width && a.height == b.height && a.slices == b.slices
           && a.channels == b.channels && a.pixelType == b.pixelType;
}

}  // namespace

GlImage::GlImage(const ImageDescriptor &descriptor)
    : m_descriptor(descriptor)
{
    const Format format = formatOf(descriptor);
    QOpenGLExtraFunctions *f = GL::detail::currentFunctions();
    if (!format.internal || !f || descriptor.width < 1 || descriptor.height < 1
        || descriptor.slices < 1) {
        QVX_LOG_WARN("GL", "Cannot create a GPU image of {}x{}x{}x{} elements of type {}",
                     descriptor.width, descriptor.height, descriptor.slices, descriptor.channels,
                     int(descriptor.pixelType));
        return;
    }
    // Empties the queue of earlier errors, so that the check after the allocation reports this
    // allocation alone.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    f->glGenTextures(1, &m_texture);
    const GLenum t = target();
    f->glBindTexture(t, m_texture);
    // GL's default minifying filter needs mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    f->glTexParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(t, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    if (is3D())
        f->glTexImage3D(t, 0, GLint(format.internal), descriptor.width, descriptor.height,
                        descriptor.slices, 0, format.client, format.type, nullptr);
    else
        f->glTexImage2D(t, 0, GLint(format.internal), descriptor.width, descriptor.height, 0,
                        format.client, format.type, nullptr);
    f->glBindTexture(t, 0);
    if (f->glGetError() != GL_NO_ERROR) {
        QVX_LOG_WARN("GL", "Could not allocate a GPU image of {}x{}x{}", descriptor.width,
                     descriptor.height, descriptor.slices);
        f->glDeleteTextures(1, &m_texture);
        // With 0 here the destructor has nothing left to delete.
        m_texture = 0;
    }
}

GlImage::~GlImage()
{
    if (!m_texture)
        return;
    if (QOpenGLExtraFunctions *f = GL::detail::currentFunctions())
        f->glDeleteTextures(1, &m_texture);
}

unsigned GlImage::target() const
{
    return is3D() ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

bool GlImage::upload(const MemImage &image)
{
    QOpenGLExtraFunctions *f = GL::detail::currentFunctions();
    if (!isValid() || !f || !sameLayout(image.descriptor(), m_descriptor))
        return false;
    const Format format = formatOf(m_descriptor);
    GLint alignment = 4;
    f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows in memory follow each other without padding. Under an alignment of 4, a row of five
    // one-byte elements would be read as eight bytes and the rows after it would shift.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(target(), m_texture);
    if (is3D())
        f->glTexSubImage3D(target(), 0, 0, 0, 0, m_descriptor.width, m_descriptor.height,
                           m_descriptor.slices, format.client, format.type, image.rawPointer());
    else
        f->glTexSubImage2D(target(), 0, 0, 0, m_descriptor.width, m_descriptor.height,
                           format.client, format.type, image.rawPointer());
    f->glBindTexture(target(), 0);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return f->glGetError() == GL_NO_ERROR;
}

bool GlImage::download(MemImage &image, const Eigen::Vector3i &lower,
                       const Eigen::Vector3i &upper) const
{
    QOpenGLExtraFunctions *f = GL::detail::currentFunctions();
    if (!isValid() || !f || !sameLayout(image.descriptor(), m_descriptor))
        return false;
    const Eigen::Vector3i size(m_descriptor.width, m_descriptor.height, m_descriptor.slices);
    // Cuts the box to the image: for a width of 64, x from -3 to 99 becomes 0 to 63. A box wholly
    // outside ends up with high below low and fails before memory is touched.
    const Eigen::Vector3i low = lower.cwiseMax(Eigen::Vector3i::Zero());
    const Eigen::Vector3i high = upper.cwiseMin(size - Eigen::Vector3i::Ones());
    if ((high.array() < low.array()).any())
        return false;
    const Format format = formatOf(m_descriptor);
    const std::size_t elementBytes = std::size_t(m_descriptor.typeSize()) * m_descriptor.channels;
    const int width = high.x() - low.x() + 1;
    const int height = high.y() - low.y() + 1;
    // Holds one slice of the box, reused for each z. Rows are read here first because the box may
    // be narrower than the image, whose rows lie further apart.
    std::vector<uint8_t> rows(elementBytes * std::size_t(width) * height);
    auto *out = static_cast<uint8_t *>(image.rawPointer());

    GLint alignment = 4;
    f->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    bool ok = true;
    GL::Framebuffer framebuffer;
    for (int z = low.z(); z <= high.z() && ok; ++z) {
        // A 2D image has one slice, so z is 0 and attach ignores it.
        ok = framebuffer.attach(*this, z);
        if (!ok)
            break;
        f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        f->glReadPixels(low.x(), low.y(), width, height, format.client, format.type, rows.data());
        for (int y = 0; y < height; ++y) {
            // Byte position of the row's first element in the full image. For 4-byte elements in
            // slices of 10 by 8, x = 2, y = 3, z = 1 gives 4 * (2 + 10 * (3 + 8 * 1)) = 448.
            // Elements outside the box keep their values.
            const std::size_t offset
                = elementBytes
                  * (std::size_t(low.x())
                     + std::size_t(m_descriptor.width)
                           * (std::size_t(low.y() + y) + std::size_t(m_descriptor.height) * z));
            std::memcpy(out + offset, rows.data() + elementBytes * std::size_t(width) * y,
                        elementBytes * std::size_t(width));
        }
    }
    framebuffer.release();
    f->glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return ok && f->glGetError() == GL_NO_ERROR;
}

bool GlImage::download(MemImage &image) const
{
    // The upper corner is inclusive, so it is the size less one on each axis.
    return download(image, Eigen::Vector3i::Zero(),
                    Eigen::Vector3i(m_descriptor.width, m_descriptor.height, m_descriptor.slices)
                        - Eigen::Vector3i::Ones());
}

}  // namespace Quarvex
