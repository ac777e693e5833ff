#pragma once

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Resource.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

/// Resource name of the field program of the interactive deformation. The library's shader
/// repository ("TessmarkShaders", registered while the library is loaded) serves it; naming
/// it links the repository in.
extern const char kInteractiveDeformationShader[];

namespace detail {

using ShaderChunks = std::vector<ByteBufferView>;

/// A repository of sealed texts: each entry is the concatenation of its chunks, sealed with the
/// cipher under `key` and opened anew on every query. Not registered; the chunks must outlive
/// it.
std::unique_ptr<Resource::Repository>
makeShaderRepository(std::string name, std::map<std::string, ShaderChunks, std::less<>> entries,
                     const Cryptography::MonoCypher::Key &key);

}  // namespace detail
}  // namespace Quarvex
