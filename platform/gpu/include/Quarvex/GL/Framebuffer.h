#pragma once

namespace Quarvex {
class GlImage;
}

namespace Quarvex::GL {

/// A framebuffer object to render into, or clear, one slice of a GPU image. Binding it saves
/// the previous framebuffer binding and viewport; release() (or the destructor) restores them.
/// With an OpenGL context current only.
class Framebuffer
{
public:
    Framebuffer();
    ~Framebuffer();
    Framebuffer(const Framebuffer &) = delete;
    Framebuffer &operator=(const Framebuffer &) = delete;

    bool isValid() const { return m_id != 0; }
    /// Binds the framebuffer with slice `slice` of `image` as colour attachment 0 and sets the
    /// draw buffer; false when the attachment is not complete.
    bool attach(const GlImage &image, int slice = 0);
    /// Detaches the image and restores the previous binding.
    void release();
    /// Clears the attached slice, or the voxel rectangle [x0, x1] × [y0, y1] of it.
    void clear(float r, float g, float b, float a);
    void clear(float r, float g, float b, float a, int x0, int y0, int x1, int y1);

private:
    unsigned m_id = 0;
    int m_previous = 0;
    int m_viewport[4] = {0, 0, 0, 0};
    bool m_bound = false;
};

}  // namespace Quarvex::GL
