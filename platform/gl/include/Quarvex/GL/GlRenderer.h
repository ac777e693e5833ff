#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QSize>

#include <functional>
#include <memory>

namespace Quarvex::GL {

/// Draws a draw log with OpenGL into the current context's bound framebuffer: resliced planes
/// as textures (nearest, pixel for pixel), label layers through GlLabelRenderer, volumes ray-cast
/// on the GPU from a 3D texture (kept while the frame's pixels stay the same), with the labels of
/// a label map from an integer 3D texture (updated where a writer says it wrote), or where
/// OpenGL draws in software cast on the CPU on a worker thread (see VolumeCasting); the cast
/// picture is kept and drawn again while nothing that shapes it changes. Lines, points and
/// texts are left to QPainter (paintOverlays) after the GL pass; a frame with nothing for the
/// GPU to draw is painted whole by QPainter and handed over as one picture (drawFrame). Create,
/// use and destroy it with its context current.
class GlRenderer
{
public:
    GlRenderer();
    ~GlRenderer();
    GlRenderer(const GlRenderer &) = delete;
    GlRenderer &operator=(const GlRenderer &) = delete;

    /// False when the shaders could not be built (then nothing is drawn).
    bool initialize();
    /// Clears the framebuffer of `size` (device pixels) and draws every pass's content. The log
    /// is in logical pixels, each `devicePixelRatio` device pixels wide (more than 1 on a
    /// high-density screen): every view fills its own part of the framebuffer.
    void render(const DrawLog &log, const QSize &size, const QColor &background,
                double devicePixelRatio = 1.0);
    /// Draws a premultiplied ARGB32 picture of the framebuffer's size over what it holds (the
    /// overlays painted by QPainter on the CPU); false when it cannot (nothing is drawn).
    bool drawOverlay(const QImage &overlay, const QSize &size);
    /// Draws an opaque premultiplied ARGB32 picture of the framebuffer's size in place of what
    /// it holds (a frame painted whole on the CPU); false when it cannot (nothing is drawn).
    bool drawFrame(const QImage &frame, const QSize &size);
    /// Draws a transparent texel at the corner of the bound framebuffer as a frame draws its
    /// pictures (same program, texture format, sampling and blending), which leaves every pixel
    /// as it was: a software OpenGL compiles the code of a drawing state at its first draw,
    /// which then is not part of the first frame.
    void prepareDrawing();
    /// Makes the texture that carries the overlays (or a frame painted whole) to a framebuffer
    /// of `size` device pixels, which a software OpenGL allocates and clears in process memory:
    /// the first frame of that size then does not.
    void prepareFrame(const QSize &size);

    /// How the volumes are cast. Automatic: by the shader where OpenGL draws on a GPU; where it
    /// draws in software (whose 3D textures are process memory filled on the GUI thread, seconds
    /// for a large image), by GUI::CpuVolumeRenderer on a worker thread (GUI::VolumeCaster), so
    /// that no frame waits for a volume: a frame draws the last picture cast of the same image
    /// until the one it asked for is done, and the ready callback then asks for a frame. A
    /// picture that differs from a kept one only in its labels (a stroke) is cast only where the
    /// labels can change it, over a copy of that one; a picture shown shortly before (the labels
    /// leave the view during a stroke and come back after it) is drawn again without a cast.
    /// Shader and Worker choose one way whatever draws (tests of either).
    enum class VolumeCasting { Automatic, Shader, Worker };
    void setVolumeCasting(VolumeCasting casting);
    /// Whether volumes are cast on the worker (known after initialize()).
    bool castsVolumesOnWorker() const;
    /// Called on the worker thread when a picture cast there waits to be drawn.
    void setVolumePictureReady(std::function<void()> ready);
    /// While on, a frame draws finished volume pictures only: one the worker would cast is cast
    /// on the calling thread at once (screenshots, and frames that must be complete).
    void setCompleteFrames(bool on);

    /// How many volume pictures were cast (on the worker: when a frame first draws them), and how
    /// many frames drew one (diagnostics: a frame whose volume did not change draws the last
    /// picture again without casting).
    uint64_t volumeFramesCast() const;
    uint64_t volumeFramesDrawn() const;
    /// Whether a volume picture asked of the worker has not been drawn yet.
    bool volumePicturePending() const;
    /// Whether the context draws in software (llvmpipe and the like). Its textures are then
    /// process memory: the volume's and the labels' textures are let go once a still picture is
    /// cast (and uploaded again for the next cast), and the labels' texture holds only the box
    /// around the voxels of shown labels. The pictures are those of the whole textures.
    bool isSoftware() const;

    /// Samples per voxel of a volume's ray at full quality (interaction uses a quarter).
    static constexpr double kFullQualityStep = 0.5;
    static constexpr double kLowQualityStep = 2.0;
    /// At low quality rays are cast for one pixel in this many along each axis, nearest voxel.
    static constexpr int kLowQualityShrink = 2;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Quarvex::GL
