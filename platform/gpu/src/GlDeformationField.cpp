/*
 * Gives shaders access to a dense displacement field held in a texture. The constructor allocates
 * the texture and fills it from memory, and upload and download move the data later on.
 * includeCode writes the GLSL declarations and the lookup function, while bindArguments sets the
 * uniforms they name, so both need the same prefix.
 */
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/Image.h>
#include <Quarvex/GL/GlDeformationField.h>

#include <Eigen/LU>

namespace Quarvex {

namespace {

/// World → continuous pixel index of an image (integer = voxel centre).
Eigen::Matrix4d worldToPixel(const Image &image)
{
    Eigen::Matrix4d toPixel = Eigen::Matrix4d::Identity();
    const Eigen::Vector3d spacing = image.descriptor().spacing;
    for (int a = 0; a < 3; ++a)
        toPixel(a, a) = 1.0 / spacing[a];
    // The offset sits in the last column, so it is added after the division by the spacing and
    // counts in pixels: with spacing 2 and centre 10, a position of 6 gives 6 / 2 + 10 = 13.
    toPixel.block<3, 1>(0, 3) = image.pixelCenter();
    return toPixel * image.matrix();
}

/// World → normalised texture coordinates of an image (texel centres at (i + 0.5) / size).
Eigen::Matrix4d worldToTexture(const Image &image)
{
    const ImageDescriptor &d = image.descriptor();
    Eigen::Matrix4d toTexture = Eigen::Matrix4d::Identity();
    const double size[3] = {double(d.width), double(d.height), double(d.slices)};
    for (int a = 0; a < 3; ++a) {
        // With a width of 4, pixel 0 lands at 0.125 and pixel 3 at 0.875.
        toTexture(a, a) = 1.0 / size[a];
        toTexture(a, 3) = 0.5 / size[a];
    }
    return toTexture * worldToPixel(image);
}

}  // namespace

GlDeformationField::GlDeformationField(GlDenseDeformation &deformation)
    : m_deformation(deformation)
    , m_texture(deformation.displacementField().descriptor())
{
    m_ready = m_texture.isValid() && upload();
}

bool GlDeformationField::upload()
{
    return m_texture.upload(*m_deformation.displacementField().mem());
}

// Refreshes only the voxels from lower to upper, both inclusive, in the field's memory.
bool GlDeformationField::download(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    SharedImage &field = m_deformation.displacementField();
    return m_texture.download(*field.mem(lower, upper), lower, upper);
}

std::string GlDeformationField::includeCode(const std::string &prefix) const
{
    const bool volume = m_texture.is3D();
    const std::string sampler = volume ? "sampler3D" : "sampler2D";
    const std::string coordinate = volume ? "c.xyz" : "c.xy";
    return "uniform " + sampler + " " + prefix + "_field;\n" + "uniform mat4 " + prefix
           + "_worldToFieldTexture;\n" + "uniform mat4 " + prefix + "_targetPixelToWorld;\n"
           + "uniform mat4 " + prefix + "_worldToTargetTexture;\n" + "vec3 " + prefix
           + "_displacement(vec3 world)\n{\n" + "    vec4 c = " + prefix
           + "_worldToFieldTexture * vec4(world, 1.0);\n" + "    return texture(" + prefix
           + "_field, " + coordinate + ").xyz;\n}\n";
}

void GlDeformationField::bindArguments(GL::Program &program, const Image &target,
                                       const std::string &prefix) const
{
    // The program keeps the address of m_texture, so this object must live until the program's
    // images are unbound or replaced.
    program.setArgument(prefix + "_field", m_texture,
                        GL::Sampler{GL::Sampler::Linear, GL::Sampler::ClampToEdge});
    // The product is formed in double and narrowed only at the end, which keeps rounding out of
    // the chained steps.
    program.setArgument(
        prefix + "_worldToFieldTexture",
        Eigen::Matrix4f(worldToTexture(m_deformation.displacementField()).cast<float>()));
    program.setArgument(prefix + "_targetPixelToWorld",
                        Eigen::Matrix4f(worldToPixel(target).inverse().cast<float>()));
    program.setArgument(prefix + "_worldToTargetTexture",
                        Eigen::Matrix4f(worldToTexture(target).cast<float>()));
}

}  // namespace Quarvex
