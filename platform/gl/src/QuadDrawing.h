#pragma once

// Shared by the renderers that draw textured quads in view pixels: the vertex stage, the
// program build and the vertex buffer layout (position and texcoord, two floats each).

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QRectF>
#include <QSizeF>
#include <QVector2D>
#include <QVector4D>

namespace Quarvex::GL {

inline const char *const kQuadVertex = R"(#version 330
layout(location = 0) in vec2 corner;     // (0, 0) .. (1, 1)
uniform vec2 viewSize;
uniform vec4 rect;                       // left, top, right, bottom in view pixels
uniform vec4 texRect;                    // texture coordinates at the left top and right bottom
out vec2 uv;
void main() {
    uv = mix(texRect.xy, texRect.zw, corner);
    vec2 position = mix(rect.xy, rect.zw, corner);
    gl_Position = vec4(position.x / viewSize.x * 2.0 - 1.0, 1.0 - position.y / viewSize.y * 2.0, 0.0, 1.0);
}
)";

/// Compiles the quad vertex stage with `fragment` into `program` and links it.
inline bool buildQuadProgram(QOpenGLShaderProgram &program, const char *fragment)
{
    return program.addShaderFromSourceCode(QOpenGLShader::Vertex, kQuadVertex)
           && program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) && program.link();
}

/// Creates `vao` and `vbo` holding the four corners of the unit square. The buffer is written
/// once: quads are placed by uniforms, so drawing never rewrites a buffer that earlier draws of
/// the frame still read (a software rasteriser would have to finish them first).
inline void createQuadBuffers(QOpenGLVertexArrayObject &vao, QOpenGLBuffer &vbo)
{
    static const float kCorners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    vao.create();
    vao.bind();
    vbo.create();
    vbo.bind();
    vbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    vbo.allocate(kCorners, sizeof(kCorners));
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    vbo.release();
    vao.release();
}

/// Draws `rect` (view pixels, top-left origin) of a viewport of `viewSize` with `program`
/// (bound, built by buildQuadProgram); texture coordinates run from texRect's top left at the
/// top left corner to its bottom right (a rectangle with top 1 and bottom 0 flips the rows).
inline void drawQuad(QOpenGLExtraFunctions &f, QOpenGLVertexArrayObject &vao,
                     QOpenGLShaderProgram &program, const QRectF &rect, const QSizeF &viewSize,
                     const QRectF &texRect = QRectF(0, 0, 1, 1))
{
    program.setUniformValue("viewSize",
                            QVector2D(float(viewSize.width()), float(viewSize.height())));
    program.setUniformValue("rect", QVector4D(float(rect.left()), float(rect.top()),
                                              float(rect.right()), float(rect.bottom())));
    program.setUniformValue("texRect", QVector4D(float(texRect.left()), float(texRect.top()),
                                                 float(texRect.right()), float(texRect.bottom())));
    vao.bind();
    f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    vao.release();
}

}  // namespace Quarvex::GL
