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

constexpr int kTableWidth = 256;

}  // namespace

struct GlLabelRenderer::Impl
{
    QOpenGLShaderProgram program;
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo{QOpenGLBuffer::VertexBuffer};
    GLuint labels = 0, colors = 0;
    QSize labelSize;
    int tableRows = 0;
    std::vector<uint32_t> uploadedColors;
    bool ready = false;
};

GlLabelRenderer::GlLabelRenderer()
    : m_impl(std::make_unique<Impl>())
{
}

GlLabelRenderer::~GlLabelRenderer()
{
    Impl &d = *m_impl;
    if (QOpenGLContext::currentContext() && (d.labels || d.colors)) {
        auto *f = QOpenGLContext::currentContext()->extraFunctions();
        const GLuint names[2] = {d.labels, d.colors};
        f->glDeleteTextures(2, names);
    }
}

bool GlLabelRenderer::initialize()
{
    Impl &d = *m_impl;
    if (d.ready)
        return true;
    if (!buildQuadProgram(d.program, kFragment))
        return false;
    createQuadBuffers(d.vao, d.vbo);
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    f->glGenTextures(1, &d.labels);
    f->glGenTextures(1, &d.colors);
    for (GLuint t : {d.labels, d.colors}) {
        f->glBindTexture(GL_TEXTURE_2D, t);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    d.ready = true;
    return true;
}

void GlLabelRenderer::draw(const LabelLayer &layer, const QRectF &rect, const QSize &viewSize)
{
    Impl &d = *m_impl;
    if (!d.ready || layer.width <= 0 || layer.height <= 0 || layer.colors.empty()
        || layer.values.size() < size_t(layer.width) * size_t(layer.height))
        return;
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    GLint previousAlignment = 4;
    f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, d.labels);
    const QSize size(layer.width, layer.height);
    if (size != d.labelSize) {
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, layer.width, layer.height, 0, GL_RED_INTEGER,
                        GL_UNSIGNED_SHORT, layer.values.data());
        d.labelSize = size;
    } else {
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layer.width, layer.height, GL_RED_INTEGER,
                           GL_UNSIGNED_SHORT, layer.values.data());
    }
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, d.colors);
    const int count = int(std::min<size_t>(layer.colors.size(), 65536));
    if (layer.colors != d.uploadedColors) {
        // The table as rows of kTableWidth entries; the last row is padded.
        const int rows = (count + kTableWidth - 1) / kTableWidth;
        std::vector<uint32_t> table(size_t(rows) * kTableWidth, 0u);
        std::copy_n(layer.colors.begin(), count, table.begin());
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTableWidth, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        table.data());
        d.uploadedColors = layer.colors;
        d.tableRows = rows;
    }
    d.program.bind();
    d.program.setUniformValue("labels", 0);
    d.program.setUniformValue("colors", 1);
    d.program.setUniformValue("colorCount", count);
    d.program.setUniformValue("opacity", float(std::clamp(layer.opacity, 0.0, 1.0)));
    f->glUniform2i(d.program.uniformLocation("size"), layer.width, layer.height);
    d.program.setUniformValue("viewSize",
                              QVector2D(float(viewSize.width()), float(viewSize.height())));
    const float x0 = float(rect.left()), y0 = float(rect.top()), x1 = float(rect.right()),
                y1 = float(rect.bottom());
    const float data[] = {x0, y0, 0, 0, x1, y0, 1, 0, x0, y1, 0, 1, x1, y1, 1, 1};
    d.vao.bind();
    d.vbo.bind();
    d.vbo.write(0, data, sizeof(data));
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    d.vbo.release();
    d.vao.release();
    d.program.release();
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace Quarvex::GL
