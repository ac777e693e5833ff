#pragma once

#include <Quarvex/Data/AlignedBox.h>

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Quarvex {
class GlImage;
class Image;
}  // namespace Quarvex

namespace Quarvex::GL {

class Program;

/// GLSL code that a program includes ahead of its own text (for example the displacement
/// lookup of a deformation), with the arguments that code needs.
class ShaderInclude
{
public:
    virtual ~ShaderInclude();
    /// The code, declaring its uniforms under `prefix` + "_".
    virtual std::string includeCode(const std::string &prefix) const = 0;
    /// Sets the include's arguments on `program` for computing over `target` (an image whose
    /// voxel grid the program writes).
    virtual void bindArguments(Program &program, const Image &target,
                               const std::string &prefix) const = 0;
};

/// How a texture argument is sampled.
struct Sampler
{
    enum Filter { Nearest, Linear };
    enum Wrap { ClampToEdge, ClampToBorder };
    Filter filter = Linear;
    Wrap wrap = ClampToEdge;
};

/// A fragment program over the voxels of an image. Its text comes from the resource registry
/// (`Resource::query`) and is compiled as GLSL 3.30 after the defines, a small prelude and the
/// include definitions. The prelude offers:
///   vec3 qvx_voxel()       the voxel being computed as pixel coordinates + 0.5 (texel centre);
///   out vec4 qvx_fragColor the value written there;
///   QVX_SAMPLER, QVX_TEXTURE(s, coord) when genericSamplerDefine() was among the defines.
/// Arguments are remembered and set on the program when it is enabled or computed; unknown
/// uniform names are ignored (the compiler drops unused uniforms). With an OpenGL context
/// current only.
class Program
{
public:
    using Argument = std::variant<int, float, Eigen::Vector3d, Eigen::Matrix3d, Eigen::Matrix4f>;

    /// `name` is the resource name of the fragment shader text.
    Program(std::string name, std::string defines);
    virtual ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    const std::string &name() const { return m_name; }
    /// Adds code to the program ahead of its text under the prefix `prefix` (default "deform");
    /// the program is rebuilt on its next use. The include must outlive the program's use.
    void addAbstractIncludeDefinition(const ShaderInclude &include, int compilation,
                                      const std::string &prefix = "deform");
    /// Builds the program when needed and makes it current; false (logged) when the text is
    /// missing or does not compile.
    bool enable();
    void disable();

    void setArgument(const std::string &name, Argument value);
    /// A texture argument: the image is bound to a texture unit of its own when computing.
    void setArgument(const std::string &name, const GlImage &image, Sampler sampler = {});
    /// Forgets the texture arguments.
    void unbindImages();
    /// The log of the last failed build.
    const std::string &errorLog() const { return m_errorLog; }

protected:
    bool build();
    void applyArguments();
    unsigned programId() const { return m_program; }
    unsigned vertexArray() const { return m_vertexArray; }

private:
    struct Texture
    {
        const GlImage *image;
        Sampler sampler;
    };

    std::string m_name;
    std::string m_defines;
    std::vector<std::pair<std::string, const ShaderInclude *>> m_includes;
    std::map<std::string, Argument> m_arguments;
    std::map<std::string, Texture> m_textures;
    std::vector<unsigned> m_samplers;
    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    bool m_dirty = true;
    std::string m_errorLog;
};

/// A program computed over the voxels of an output image, slice by slice.
class ImageProgram : public Program
{
public:
    /// `defines` are GLSL lines ("#define X\n"); `unused`, `texcoordMode` and `compileMode` are
    /// accepted for the callers' sake and select nothing here.
    ImageProgram(std::string name, std::string defines, bool unused = true, int texcoordMode = 0,
                 int compileMode = 2);

    /// The defines of QVX_SAMPLER and QVX_TEXTURE for 2D or 3D input images.
    static std::string genericSamplerDefine(bool is3D);

    /// Clears the computed voxels to `value` before each computation.
    void setClearOutputEnabled(bool enabled,
                               const Eigen::Vector4d &value = Eigen::Vector4d::Zero());
    /// Computes the voxels of `output` inside `region` (voxel indices of the output, both ends
    /// included, clamped to it; an empty box means all). The program is enabled when needed and
    /// stays enabled. False (logged) without a current context, for an invalid output or when
    /// the program does not build.
    bool compute(GlImage &output, const Geometry::AlignedBox &region = {});

private:
    bool m_clear = false;
    Eigen::Vector4d m_clearValue = Eigen::Vector4d::Zero();
};

}  // namespace Quarvex::GL
