#pragma once

#include <Quarvex/GL/GlImage.h>
#include <Quarvex/GL/Program.h>

#include <Eigen/Core>

#include <memory>

namespace Quarvex {

class GlDenseDeformation;

/// The GPU side of a dense deformation: its displacement field as a float texture that
/// programs compute into and sample, kept in step with the CPU field on request. As a shader
/// include it defines
///   vec3 <prefix>_displacement(vec3 world)   the displacement (mm) at a world point, and
///   uniforms <prefix>_targetPixelToWorld, <prefix>_worldToTargetTexture for the target image,
/// so that a program can follow the deformation over any image. With an OpenGL context current
/// only; the deformation must outlive it.
class GlDeformationField final : public GL::ShaderInclude
{
public:
    /// Allocates the texture and uploads the field; isValid() false when that failed.
    explicit GlDeformationField(GlDenseDeformation &deformation);

    bool isValid() const { return m_ready; }
    GlImage &texture() { return m_texture; }
    GlDenseDeformation &deformation() { return m_deformation; }

    /// CPU field → texture.
    bool upload();
    /// Texture → CPU field inside the inclusive voxel box [lower, upper] of the field; the
    /// field is marked as changed in that box.
    bool download(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);

    std::string includeCode(const std::string &prefix) const override;
    void bindArguments(GL::Program &program, const Image &target,
                       const std::string &prefix) const override;

private:
    GlDenseDeformation &m_deformation;
    GlImage m_texture;
    bool m_ready = false;
};

}  // namespace Quarvex
