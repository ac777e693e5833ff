/*
 * Builds fragment shaders from named resource texts and runs them over the slices of an image. A
 * Program joins defines, a common prelude, the registered includes and the resource text, and
 * links them with a fixed vertex shader. Arguments and images are only stored when set; enable
 * builds if needed, puts the program in use and then sends them. ImageProgram::compute enables the
 * program and draws one viewport-covering triangle per slice, with a Framebuffer attached to the
 * output. A GL context must be current for building, enabling and computing.
 */
#include "CurrentFunctions.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Resource.h>
#include <Quarvex/Data/Image.h>
#include <Quarvex/GL/Framebuffer.h>
#include <Quarvex/GL/GlImage.h>
#include <Quarvex/GL/Program.h>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>

namespace Quarvex::GL {

namespace {

constexpr const char *kCategory = "GL.Program";

// A triangle that covers the viewport; no vertex data.
constexpr const char *kVertexShader = R"(#version 330
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// gl_FragCoord already lies at pixel centres, so 0.5 is added to the slice alone to match: pixel
// (4, 7) of slice 2 yields (4.5, 7.5, 2.5).
constexpr const char *kPrelude = R"(
uniform int qvx_slice;
layout(location = 0) out vec4 qvx_fragColor;
vec3 qvx_voxel()
{
    return vec3(gl_FragCoord.xy, float(qvx_slice) + 0.5);
}
)";

// Returns the shader, which the caller must delete, or 0 with the compiler's message in log; log
// is left alone on success.
unsigned compileShader(QOpenGLExtraFunctions &f, GLenum kind, const std::string &text,
                       std::string &log)
{
    const GLuint shader = f.glCreateShader(kind);
    const char *source = text.c_str();
    f.glShaderSource(shader, 1, &source, nullptr);
    f.glCompileShader(shader);
    GLint ok = 0;
    f.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        f.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one character, as drivers may report a length of 0. Assigning through c_str()
        // then drops the terminator that GL counts in the length.
        std::string message(std::size_t(std::max(length, 1)), '\0');
        f.glGetShaderInfoLog(shader, length, nullptr, message.data());
        log = message.c_str();
        f.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

ShaderInclude::~ShaderInclude() = default;

// Makes no GL calls, so a program can be constructed before a context is current. The name is
// looked up as a resource only in build.
Program::Program(std::string name, std::string defines)
    : m_name(std::move(name))
    , m_defines(std::move(defines))
{
}

Program::~Program()
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f)
        return;
    if (m_program)
        f->glDeleteProgram(m_program);
    if (m_vertexArray)
        f->glDeleteVertexArrays(1, &m_vertexArray);
    if (!m_samplers.empty())
        f->glDeleteSamplers(GLsizei(m_samplers.size()), m_samplers.data());
}

// Keeps one include per prefix, by address, so the include must outlive later builds. Registering
// the same object again leaves the built program valid; another object under that prefix forces a
// rebuild.
void Program::addAbstractIncludeDefinition(const ShaderInclude &include, int,
                                           const std::string &prefix)
{
    for (auto &entry : m_includes)
        if (entry.first == prefix) {
            if (entry.second != &include)
                m_dirty = true;
            entry.second = &include;
            return;
        }
    m_includes.emplace_back(prefix, &include);
    m_dirty = true;
}

bool Program::build()
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f) {
        QVX_LOG_ERROR(kCategory, "No OpenGL context to build {}", m_name);
        return false;
    }
    // Only m_dirty triggers a rebuild: an include that is already registered but now returns
    // different code goes unnoticed.
    if (!m_dirty && m_program)
        return true;
    const std::optional<ByteBuffer> text = Resource::query(m_name);
    if (!text) {
        m_errorLog = "no shader text";
        QVX_LOG_ERROR(kCategory, "The shader {} is not available", m_name);
        return false;
    }
    // GLSL wants #version ahead of everything but comments and blank space. The defines come next
    // so that the includes and the main text can use them, and the includes precede the text that
    // calls their functions.
    std::string fragment = "#version 330\n" + m_defines + "\n" + kPrelude;
    for (const auto &[prefix, include] : m_includes)
        fragment += include->includeCode(prefix) + "\n";
    // Makes line numbers in compiler messages count from the start of the resource text, not of
    // the assembled source.
    fragment += "#line 1\n";
    fragment.append(text->begin(), text->end());

    std::string log;
    const unsigned vertex = compileShader(*f, GL_VERTEX_SHADER, kVertexShader, log);
    const unsigned pixel = vertex ? compileShader(*f, GL_FRAGMENT_SHADER, fragment, log) : 0;
    if (!vertex || !pixel) {
        if (vertex)
            f->glDeleteShader(vertex);
        m_errorLog = log;
        QVX_LOG_ERROR(kCategory, "The shader {} does not compile: {}", m_name, log);
        return false;
    }
    const GLuint program = f->glCreateProgram();
    f->glAttachShader(program, vertex);
    f->glAttachShader(program, pixel);
    f->glLinkProgram(program);
    // GL only marks attached shaders for deletion, so they live as long as the program that holds
    // them.
    f->glDeleteShader(vertex);
    f->glDeleteShader(pixel);
    GLint linked = 0;
    f->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint length = 0;
        f->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string message(std::size_t(std::max(length, 1)), '\0');
        f->glGetProgramInfoLog(program, length, nullptr, message.data());
        m_errorLog = message.c_str();
        QVX_LOG_ERROR(kCategory, "The shader {} does not link: {}", m_name, m_errorLog);
        f->glDeleteProgram(program);
        return false;
    }
    // The former program is given up only once its successor has linked. After a failure it stays,
    // m_dirty is unchanged, and the next call tries again.
    if (m_program)
        f->glDeleteProgram(m_program);
    m_program = program;
    // Has no attributes, because the vertex shader derives its corners from gl_VertexID; core
    // profiles still require a vertex array to be bound for drawing.
    if (!m_vertexArray)
        f->glGenVertexArrays(1, &m_vertexArray);
    m_dirty = false;
    return true;
}

bool Program::enable()
{
    if (!build())
        return false;
    // Not null here, as build succeeds only with a current context.
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    f->glUseProgram(m_program);
    // Must follow glUseProgram, since glUniform calls write to the program in use.
    applyArguments();
    return true;
}

void Program::disable()
{
    if (QOpenGLExtraFunctions *f = detail::currentFunctions())
        f->glUseProgram(0);
}

// The value reaches the shader at the next enable; setting it while the program is already in use
// changes nothing until then.
void Program::setArgument(const std::string &name, Argument value)
{
    m_arguments[name] = std::move(value);
}

void Program::setArgument(const std::string &name, const GlImage &image, Sampler sampler)
{
    // Only the address is kept, so the image must live until unbindImages or until another image
    // takes the name.
    m_textures[name] = Texture{&image, sampler};
}

void Program::unbindImages()
{
    // Cleared before the context check, so the stored image addresses are dropped even when no
    // context is current.
    m_textures.clear();
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f)
        return;
    // There are at least as many samplers as units ever used by this program, so the loop reaches
    // all of them.
    for (std::size_t unit = 0; unit < m_samplers.size(); ++unit) {
        f->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glBindTexture(GL_TEXTURE_3D, 0);
        f->glBindSampler(GLuint(unit), 0);
    }
    f->glActiveTexture(GL_TEXTURE0);
}

void Program::applyArguments()
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f || !m_program)
        return;
    for (const auto &[name, value] : m_arguments) {
        const GLint location = f->glGetUniformLocation(m_program, name.c_str());
        // The shader does not declare the name, or the compiler removed it as unused; such
        // arguments are skipped without an error.
        if (location < 0)
            continue;
        if (const auto *i = std::get_if<int>(&value)) {
            f->glUniform1i(location, *i);
        } else if (const auto *x = std::get_if<float>(&value)) {
            f->glUniform1f(location, *x);
        } else if (const auto *v = std::get_if<Eigen::Vector3d>(&value)) {
            f->glUniform3f(location, float(v->x()), float(v->y()), float(v->z()));
        } else if (const auto *m3 = std::get_if<Eigen::Matrix3d>(&value)) {
            const Eigen::Matrix3f m = m3->cast<float>();  // column-major, as GL expects
            f->glUniformMatrix3fv(location, 1, GL_FALSE, m.data());
        } else if (const auto *m4 = std::get_if<Eigen::Matrix4f>(&value)) {
            f->glUniformMatrix4fv(location, 1, GL_FALSE, m4->data());
        }
    }
    // Samplers are added but not removed here: going from two to five textures creates three,
    // written from index 2 on.
    if (m_samplers.size() < m_textures.size()) {
        const std::size_t old = m_samplers.size();
        m_samplers.resize(m_textures.size());
        f->glGenSamplers(GLsizei(m_samplers.size() - old), m_samplers.data() + old);
    }
    GLuint unit = 0;
    for (const auto &[name, texture] : m_textures) {
        const GLint location = f->glGetUniformLocation(m_program, name.c_str());
        // A skipped texture takes no unit: if the second of three is unused, the others get units
        // 0 and 1. The unit therefore stays below the number of samplers.
        if (location < 0 || !texture.image->isValid())
            continue;
        const GLuint sampler = m_samplers[unit];
        const GLint filter = texture.sampler.filter == Sampler::Nearest ? GL_NEAREST : GL_LINEAR;
        const GLint wrap = texture.sampler.wrap == Sampler::ClampToBorder ? GL_CLAMP_TO_BORDER
                                                                          : GL_CLAMP_TO_EDGE;
        // A bound sampler object overrides the texture's own parameters, so programs can read one
        // image with different filters without altering it.
        f->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
        f->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
        for (const GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            f->glSamplerParameteri(sampler, axis, wrap);
        // With ClampToBorder, reads outside the image give zero in all four channels.
        const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        f->glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        f->glActiveTexture(GL_TEXTURE0 + unit);
        f->glBindTexture(texture.image->target(), texture.image->texture());
        f->glBindSampler(unit, sampler);
        f->glUniform1i(location, GLint(unit));
        ++unit;
    }
    f->glActiveTexture(GL_TEXTURE0);
}

ImageProgram::ImageProgram(std::string name, std::string defines, bool, int, int)
    : Program(std::move(name), std::move(defines))
{
}

// Lets one shader text serve 2D and 3D images, if the result is passed among the defines.
// QVX_TEXTURE takes a longer coordinate and keeps only the components its sampler needs.
std::string ImageProgram::genericSamplerDefine(bool is3D)
{
    return is3D ? "#define QVX_SAMPLER sampler3D\n#define QVX_TEXTURE(s, c) texture(s, (c).xyz)\n"
                : "#define QVX_SAMPLER sampler2D\n#define QVX_TEXTURE(s, c) texture(s, (c).xy)\n";
}

void ImageProgram::setClearOutputEnabled(bool enabled, const Eigen::Vector4d &value)
{
    m_clear = enabled;
    m_clearValue = value;
}

// An empty region means the whole output. The program remains in use after the call, while
// blending, depth testing, framebuffer and viewport are put back.
bool ImageProgram::compute(GlImage &output, const Geometry::AlignedBox &region)
{
    QOpenGLExtraFunctions *f = detail::currentFunctions();
    if (!f) {
        QVX_LOG_ERROR(kCategory, "No OpenGL context to compute {}", name());
        return false;
    }
    if (!output.isValid() || !enable())
        return false;
    const ImageDescriptor &d = output.descriptor();
    Eigen::Vector3i low = Eigen::Vector3i::Zero();
    Eigen::Vector3i high(d.width - 1, d.height - 1, d.slices - 1);
    if (!region.isEmpty()) {
        for (int a = 0; a < 3; ++a) {
            // Rounds outwards to whole voxels, both ends inclusive, and cuts to the output: 2.3 to
            // 5.6 becomes 2 to 6.
            low[a] = std::max(low[a], int(std::floor(region.min[a])));
            high[a] = std::min(high[a], int(std::ceil(region.max[a])));
        }
        // A region that misses the output leaves nothing to draw, which counts as success.
        if ((high.array() < low.array()).any())
            return true;
    }
    const GLint sliceLocation = f->glGetUniformLocation(programId(), "qvx_slice");
    // Either test would change or drop the values the shader writes, so both are turned off and
    // restored at the end.
    GLboolean blend = f->glIsEnabled(GL_BLEND);
    GLboolean depth = f->glIsEnabled(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glBindVertexArray(vertexArray());
    Framebuffer framebuffer;
    bool ok = true;
    for (int z = low.z(); z <= high.z(); ++z) {
        if (!framebuffer.attach(output, z)) {
            ok = false;
            QVX_LOG_ERROR(kCategory, "Cannot render {} into its output", name());
            break;
        }
        // Limited to the region, so voxels outside keep their contents. It must precede the
        // scissor setup below, because clear leaves the scissor test disabled.
        if (m_clear)
            framebuffer.clear(float(m_clearValue[0]), float(m_clearValue[1]),
                              float(m_clearValue[2]), float(m_clearValue[3]), low.x(), low.y(),
                              high.x(), high.y());
        f->glEnable(GL_SCISSOR_TEST);
        f->glScissor(low.x(), low.y(), high.x() - low.x() + 1, high.y() - low.y() + 1);
        // Negative when the shader makes no use of the slice number.
        if (sliceLocation >= 0)
            f->glUniform1i(sliceLocation, z);
        // Vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), which covers the whole
        // viewport; the scissor box cuts the drawing down to the region.
        f->glDrawArrays(GL_TRIANGLES, 0, 3);
        f->glDisable(GL_SCISSOR_TEST);
    }
    framebuffer.release();
    f->glBindVertexArray(0);
    if (blend)
        f->glEnable(GL_BLEND);
    if (depth)
        f->glEnable(GL_DEPTH_TEST);
    return ok && f->glGetError() == GL_NO_ERROR;
}

}  // namespace Quarvex::GL
