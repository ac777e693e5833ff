/*
 * Draws 16-bit label maps as coloured quads over a view, looking each pixel's value up in a colour
 * table inside the fragment shader. A slot keeps one label texture and one table texture between
 * frames, so a layer is uploaded again only when it or its colours change. With an OpenGL context
 * current, initialize() must succeed before draw() shows anything. draw() sets no blend state: its
 * output is premultiplied, and the caller chooses the blending.
 */
#include "QuadDrawing.h"

#include <Quarvex/GL/GlLabelRenderer.h>

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

#include <algorithm>
#include <vector>

namespace Quarvex::GL {

namespace {

// Colours are premultiplied ARGB words, which lie in memory as B, G, R, A bytes.
const char *kFragment = R"(#version 330
in vec2 uv;
uniform usampler2D labels;
uniform sampler2D colors;       // kTableWidth entries per row
uniform int colorCount;
uniform float opacity;
uniform ivec2 size;
out vec4 color;
const int kTableWidth = 256;
void main() {
    ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
    int v = int(texelFetch(labels, texel, 0).r);
    if (v == 0 || v >= colorCount) discard;
    vec4 c = texelFetch(colors, ivec2(v % kTableWidth, v / kTableWidth), 0).bgra;
    if (c.a <= 0.0) discard;
    color = c * opacity;
}
)";

// Must equal the constant of the same name in the shader. 256 columns by at most 256 rows cover
// all 65536 values of a 16-bit label.
constexpr int kTableWidth = 256;

}  // namespace

struct GlLabelRenderer::Impl
{
    /// The textures of one slot: label values and colour table.
    struct Slot
    {
        // Zero means the slot has no textures yet. Plain names with no owning wrapper survive the
        // moves when the slot vector grows; the renderer's destructor deletes them.
        GLuint labels = 0, colors = 0;
        QSize labelSize;
        std::vector<uint32_t> uploadedColors;
        // Weak, so the slot does not keep a layer alive, and a new layer at a freed one's address
        // is not taken for the old one.
        std::weak_ptr<const LabelLayer> uploaded;  // the layer whose values the texture holds
    };

    QOpenGLShaderProgram program;
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo{QOpenGLBuffer::VertexBuffer};
    std::vector<Slot> slots;
    bool ready = false;

    // Returns the textures of a slot, making them on first use. Growing the vector can move the
    // slots, so a reference from an earlier call must not be kept across this one.
    Slot &slot(QOpenGLExtraFunctions &f, int index)
    {
        if (size_t(index) >= slots.size())
            slots.resize(size_t(index) + 1);
        Slot &s = slots[size_t(index)];
        if (s.labels)
            return s;
        f.glGenTextures(1, &s.labels);
        f.glGenTextures(1, &s.colors);
        for (GLuint t : {s.labels, s.colors}) {
            f.glBindTexture(GL_TEXTURE_2D, t);
            // Integer textures cannot be filtered linearly, and the default minifying filter would
            // need mipmaps that are not there.
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        f.glBindTexture(GL_TEXTURE_2D, 0);
        return s;
    }
};

GlLabelRenderer::GlLabelRenderer()
    : m_impl(std::make_unique<Impl>())
{
}

GlLabelRenderer::~GlLabelRenderer()
{
    Impl &d = *m_impl;
    if (!QOpenGLContext::currentContext())
        return;
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    for (const Impl::Slot &s : d.slots)
        if (s.labels) {
            const GLuint names[2] = {s.labels, s.colors};
            f->glDeleteTextures(2, names);
        }
}

// After a failed build `ready` stays false, so draw() does nothing and a later call tries again.
bool GlLabelRenderer::initialize()
{
    Impl &d = *m_impl;
    if (d.ready)
        return true;
    if (!buildQuadProgram(d.program, kFragment))
        return false;
    createQuadBuffers(d.vao, d.vbo);
    d.ready = true;
    return true;
}

void GlLabelRenderer::draw(const std::shared_ptr<const LabelLayer> &shared, const QRectF &rect,
                           const QSize &viewSize, int slot)
{
    if (!shared)
        return;
    const LabelLayer &layer = *shared;
    Impl &d = *m_impl;
    // The size check keeps the upload below from reading past the end of the values.
    if (!d.ready || layer.width <= 0 || layer.height <= 0 || layer.colors.empty()
        || layer.values.size() < size_t(layer.width) * size_t(layer.height))
        return;
    // Only the part that holds labels is uploaded and drawn: elsewhere every pixel is 0.
    const QRect whole(0, 0, layer.width, layer.height);
    // Clipping to the layer keeps the upload inside both the value array and the texture.
    const QRect part = layer.bounds ? *layer.bounds & whole : whole;
    if (part.isEmpty())
        return;
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    Impl::Slot &textures = d.slot(*f, std::max(0, slot));
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, textures.labels);
    const QSize size(layer.width, layer.height);
    if (size != textures.labelSize) {
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, layer.width, layer.height, 0, GL_RED_INTEGER,
                        GL_UNSIGNED_SHORT, nullptr);
        textures.labelSize = size;
        // The new storage has undefined contents, so even the same layer must go up again.
        textures.uploaded.reset();
    }
    // The same layer as last time (a view that did not change keeps its layer): its values are
    // in the texture already.
    if (textures.uploaded.lock() != shared) {
        GLint previousAlignment = 4, previousRowLength = 0;
        f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
        // Rows are tightly packed 16-bit values: at width 5 a row is 10 bytes, which an alignment
        // of 4 would stretch to 12.
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        // Lets the part be read straight from the full-width array. With width 100 and a part at
        // (10, 20), reading starts at element 2010 and steps 100 per row. Texels outside the part
        // keep older contents, which the quad does not cover.
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, layer.width);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, part.x(), part.y(), part.width(), part.height(),
                           GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                           layer.values.data() + size_t(part.y()) * size_t(layer.width)
                               + size_t(part.x()));
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        textures.uploaded = shared;
    }
    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, textures.colors);
    const int count = int(std::min<size_t>(layer.colors.size(), 65536));
    // Compared by content, since a new layer often has the same colours.
    if (layer.colors != textures.uploadedColors) {
        // The table as rows of kTableWidth entries; the last row is padded.
        const int rows = (count + kTableWidth - 1) / kTableWidth;
        std::vector<uint32_t> table(size_t(rows) * kTableWidth, 0u);
        std::copy_n(layer.colors.begin(), count, table.begin());
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTableWidth, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        table.data());
        textures.uploadedColors = layer.colors;
    }
    d.program.bind();
    d.program.setUniformValue("labels", 0);
    d.program.setUniformValue("colors", 1);
    d.program.setUniformValue("colorCount", count);
    d.program.setUniformValue("opacity", float(std::clamp(layer.opacity, 0.0, 1.0)));
    // Set directly because the shader wants integers, while Qt's setter for a QSize sends floats.
    // It acts on the bound program, so it must follow bind().
    f->glUniform2i(d.program.uniformLocation("size"), layer.width, layer.height);
    // The part's place in `rect`, and in the texture.
    const double sx = rect.width() / layer.width, sy = rect.height() / layer.height;
    // A 200 x 100 layer in a 400 x 300 rect has scales 2 and 3: a part at (50, 20) of 100 x 40
    // lands 100 right and 60 down, 200 x 120 large, with texture origin (0.25, 0.2) and extent
    // (0.5, 0.4).
    const QRectF target(rect.left() + part.x() * sx, rect.top() + part.y() * sy, part.width() * sx,
                        part.height() * sy);
    const QRectF texture(double(part.x()) / layer.width, double(part.y()) / layer.height,
                         double(part.width()) / layer.width, double(part.height()) / layer.height);
    drawQuad(*f, d.vao, d.program, target, viewSize, texture);
    d.program.release();
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace Quarvex::GL
