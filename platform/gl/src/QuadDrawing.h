#pragma once

// Shared by the renderers that draw textured quads in view pixels: the vertex stage, the
// program build and the vertex buffer layout (position and texcoord, two floats each).

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

namespace Quarvex::GL {

inline const char *const kQuadVertex = R"(#version 330
layout(location = 0) in vec2 position;   // view pixels
layout(location = 1) in vec2 texcoord;
uniform vec2 viewSize;
out vec2 uv;
void main() {
    uv = texcoord;
    gl_Position = vec4(position.x / viewSize.x * 2.0 - 1.0, 1.0 - position.y / viewSize.y * 2.0, 0.0, 1.0);
}
)";

/// Compiles the quad vertex stage with `fragment` into `program` and links it.
inline bool buildQuadProgram(QOpenGLShaderProgram &program, const char *fragment)
{
    return program.addShaderFromSourceCode(QOpenGLShader::Vertex, kQuadVertex)
           && program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) && program.link();
}

/// Creates `vao` and `vbo` for one quad of four vertices and records the attribute layout.
inline void createQuadBuffers(QOpenGLVertexArrayObject &vao, QOpenGLBuffer &vbo)
{
    vao.create();
    vao.bind();
    vbo.create();
    vbo.bind();
    vbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    vbo.allocate(16 * sizeof(float));
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    f->glEnableVertexAttribArray(0);
    f->glEnableVertexAttribArray(1);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    f->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                             reinterpret_cast<const void *>(2 * sizeof(float)));
    vbo.release();
    vao.release();
}

}  // namespace Quarvex::GL
