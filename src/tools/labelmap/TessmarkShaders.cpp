/*
 * Serves the library's encrypted shader text through the platform's resource lookup. A global
 * object builds the repository and registers it at load time. A query finds the entry by name,
 * joins its chunks, decrypts them and returns the plain text or nothing. makeShaderRepository()
 * gives callers a repository of the same kind with their own entries and key.
 */
#include "tools/labelmap/TessmarkShaders.h"

#include <Quarvex/Core/Log.h>

#include <utility>

// Generated at build time by qvx-encipher from shaders/InteractiveDeformation.gl, sealed with
// the key of the build setting VINDRA_SHADER_KEY, which this file receives as
// VINDRA_SHADER_KEY_HEX.
extern const unsigned char g_sealedInteractiveDeformation[];
extern const std::size_t g_sealedInteractiveDeformationSize;

namespace Quarvex {

const char kInteractiveDeformationShader[] = "InteractiveDeformation.gl";

namespace {

class Repository_TessmarkShaders final : public Resource::Repository
{
public:
    Repository_TessmarkShaders(std::string name,
                               std::map<std::string, detail::ShaderChunks, std::less<>> entries,
                               const Cryptography::MonoCypher::Key &key)
        : m_name(std::move(name))
        , m_entries(std::move(entries))
        , m_key(key)
    {
    }
    ~Repository_TessmarkShaders() override
    {
        m_entries.clear();
        // The registry was given the plain address of this object, so it must drop it before the
        // object is gone.
        Resource::removeRepository(this);
    }

    std::string name() const override { return m_name; }
    bool contains(const std::string_view &name) const override
    {
        // The map's std::less<> comparator allows the search by string_view without building a
        // std::string.
        return m_entries.find(name) != m_entries.end();
    }
    std::optional<ByteBuffer> query(const std::string_view &name) const override
    {
        const auto it = m_entries.find(name);
        // An unknown name gives an empty result without a log entry; a failed decryption gives the
        // same result but is logged.
        if (it == m_entries.end())
            return std::nullopt;
        // The text was sealed as a whole, so the chunks must be joined in order first: chunks of
        // 100 and 50 bytes are opened as one buffer of 150.
        ByteBuffer sealed;
        for (const ByteBufferView &chunk : it->second)
            sealed.insert(sealed.end(), chunk.begin(), chunk.end());
        std::optional<ByteBuffer> plain = Cryptography::MonoCypher::decrypt(sealed, m_key);
        if (!plain)
            QVX_LOG_ERROR("Core.Resource.Repository",
                          "Error during decryption of resource {} from repository {}", name,
                          m_name);
        return plain;
    }

private:
    std::string m_name;
    // Holds views only; the sealed bytes stay where the creator keeps them.
    std::map<std::string, detail::ShaderChunks, std::less<>> m_entries;
    Cryptography::MonoCypher::Key m_key;
};

Cryptography::MonoCypher::Key buildKey()
{
    const auto key = Cryptography::MonoCypher::keyFromHex(VINDRA_SHADER_KEY_HEX);
    // The build setting is checked at configure time; an invalid one cannot reach here.
    return key.value_or(Cryptography::MonoCypher::Key{});
}

struct RegisteredShaders
{
    RegisteredShaders()
        : repository("TessmarkShaders",
                     {{kInteractiveDeformationShader,
                       {ByteBufferView(g_sealedInteractiveDeformation,
                                       g_sealedInteractiveDeformationSize)}}},
                     buildKey())
    {
        // The member is fully constructed by the time the body runs, so the registry gets the
        // address of a finished object.
        Resource::addRepository(&repository);
    }
    Repository_TessmarkShaders repository;
};

// Registered while the library is loaded; deregistered by its destructor at unload.
const RegisteredShaders g_shaders;

}  // namespace

namespace detail {

std::unique_ptr<Resource::Repository>
makeShaderRepository(std::string name, std::map<std::string, ShaderChunks, std::less<>> entries,
                     const Cryptography::MonoCypher::Key &key)
{
    return std::make_unique<Repository_TessmarkShaders>(std::move(name), std::move(entries), key);
}

}  // namespace detail
}  // namespace Quarvex
