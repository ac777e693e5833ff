#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QRectF>
#include <QSize>

#include <memory>

namespace Quarvex::GL {

/// Draws label layers with OpenGL: the label values go up as an integer texture, the colour
/// table as a second texture, and a fragment shader looks every pixel's colour up, scaled by
/// the layer's opacity, over what lies beneath (premultiplied). A change of colours or opacity
/// uploads only the table. Pixels are those of the CPU blending of the same layer. Create, use
/// and destroy it with its context current.
class GlLabelRenderer
{
public:
    GlLabelRenderer();
    ~GlLabelRenderer();
    GlLabelRenderer(const GlLabelRenderer &) = delete;
    GlLabelRenderer &operator=(const GlLabelRenderer &) = delete;

    /// False when the shader could not be built (then nothing is drawn).
    bool initialize();
    /// Draws `layer` into `rect` (view pixels, top-left origin) of a viewport of `viewSize`;
    /// blending must be on with premultiplied-over (ONE, ONE_MINUS_SRC_ALPHA). Each `slot` keeps
    /// textures of its own, so the layers of one frame (one slot each) are uploaded without
    /// waiting for the drawing of the ones before; a slot given the same layer object again
    /// does not upload its values again. An empty layer draws nothing.
    void draw(const std::shared_ptr<const LabelLayer> &layer, const QRectF &rect,
              const QSize &viewSize, int slot = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Quarvex::GL
