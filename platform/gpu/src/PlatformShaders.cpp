// The platform's own shader texts, served by name through the resource registry.
#include <Quarvex/Core/Resource.h>

#include <map>
#include <string>

namespace Quarvex {

namespace {

// Resamples the texture "tex" of the target image through a deformation bound under the
// prefix "deform": the voxel at p takes the value at p + d(p). "correctionMat" maps the
// target's texture coordinates once more (identity unless the caller corrects a pose).
constexpr const char *kApplyDeformation = R"(uniform QVX_SAMPLER tex;
uniform mat4 correctionMat;

void main()
{
    vec4 world = deform_targetPixelToWorld * vec4(qvx_voxel() - vec3(0.5), 1.0);
    vec3 source = world.xyz + deform_displacement(world.xyz);
    vec4 coordinate = correctionMat * (deform_worldToTargetTexture * vec4(source, 1.0));
    qvx_fragColor = QVX_TEXTURE(tex, coordinate);
}
)";

class PlatformShaders final : public Resource::Repository
{
public:
    PlatformShaders()
        : m_texts{{"QuarvexLib/GL/ApplyDeformation.frag", kApplyDeformation}}
    {
        Resource::addRepository(this);
    }
    ~PlatformShaders() override { Resource::removeRepository(this); }

    std::string name() const override { return "QuarvexLib"; }
    bool contains(const std::string_view &name) const override
    {
        return m_texts.find(name) != m_texts.end();
    }
    std::optional<ByteBuffer> query(const std::string_view &name) const override
    {
        const auto it = m_texts.find(name);
        if (it == m_texts.end())
            return std::nullopt;
        const std::string_view text = it->second;
        return ByteBuffer(text.begin(), text.end());
    }

private:
    std::map<std::string, std::string_view, std::less<>> m_texts;
};

const PlatformShaders g_platformShaders;

}  // namespace

}  // namespace Quarvex
