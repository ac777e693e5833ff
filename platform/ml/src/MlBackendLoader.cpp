// Reading model configurations and the engines on OpenCV and libtorch forward to
// libQuarvexMLBackend.so, opened on first use.
#include "Engines.h"
#include "MlBackend.h"

#include <Quarvex/Core/SharedModule.h>

#include <fmt/format.h>

namespace Quarvex::ML {

namespace {

// Each forwarding function below calls this first, so a module that cannot be opened reaches
// callers as an ordinary Error value and not as a crash.
const Utils::Expected<const Backend::Api *, Error> &backend()
{
    return SharedModule::openBackendOnce<Backend::Api>(
        reinterpret_cast<const void *>(&backend), Backend::kModuleFile, Backend::kEntryPoint,
        [](const Error &error) {
            // The loader's own error code is replaced by Failed; only its message survives, inside
            // the parentheses.
            return Error{
                Error::Code::Failed,
                fmt::format("The machine learning module cannot be loaded ({})", error.message)};
        });
}

}  // namespace

Utils::Expected<ModelConfig, Error> ModelConfig::parse(const std::string &yaml)
{
    // A module that fails to load gives Failed here, while a configuration that fails to parse
    // gives FileFormat from the module, so callers can tell the two apart.
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->parseConfig(yaml);
}

namespace detail {

Utils::Expected<std::unique_ptr<Engine>, Error> createOnnxEngine(const ModelConfig &config,
                                                                 ByteBufferView modelBytes)
{
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->createOnnxEngine(config, modelBytes);
}

#ifdef QUARVEX_WITH_TORCH
Utils::Expected<std::unique_ptr<Engine>, Error> createTorchEngine(const ModelConfig &config,
                                                                  ByteBufferView modelBytes)
{
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    // The flag around this function describes this library's build, not the module's, so the table
    // entry can still be null and must be tested before the call.
    if (!(*loaded)->createTorchEngine)
        return makeError(Error::Code::NotFound,
                         "The machine learning module was built without the torch engine");
    return (*loaded)->createTorchEngine(config, modelBytes);
}
#endif

}  // namespace detail

}  // namespace Quarvex::ML
