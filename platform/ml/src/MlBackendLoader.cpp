// Reading model configurations and the engines on OpenCV and libtorch forward to
// libQuarvexMLBackend.so, opened on first use.
#include "Engines.h"
#include "MlBackend.h"

#include <Quarvex/Core/SharedModule.h>

#include <fmt/format.h>

namespace Quarvex::ML {

namespace {

struct Loaded
{
    const Backend::Api *api = nullptr;
    Error error;
};

const Loaded &backend()
{
    static const Loaded loaded = [] {
        Loaded result;
        const auto opened = SharedModule::openBackend<Backend::Api>(
            reinterpret_cast<const void *>(&backend), Backend::kModuleFile, Backend::kEntryPoint);
        if (opened)
            result.api = *opened;
        else
            result.error = Error{Error::Code::Failed,
                                 fmt::format("The machine learning module cannot be loaded ({})",
                                             opened.error().message)};
        return result;
    }();
    return loaded;
}

}  // namespace

Utils::Expected<ModelConfig, Error> ModelConfig::parse(const std::string &yaml)
{
    const Loaded &loaded = backend();
    if (!loaded.api)
        return Utils::makeUnexpected(loaded.error);
    return loaded.api->parseConfig(yaml);
}

namespace detail {

Utils::Expected<std::unique_ptr<Engine>, Error> createOnnxEngine(const ModelConfig &config,
                                                                 ByteBufferView modelBytes)
{
    const Loaded &loaded = backend();
    if (!loaded.api)
        return Utils::makeUnexpected(loaded.error);
    return loaded.api->createOnnxEngine(config, modelBytes);
}

#ifdef QUARVEX_WITH_TORCH
Utils::Expected<std::unique_ptr<Engine>, Error> createTorchEngine(const ModelConfig &config,
                                                                  ByteBufferView modelBytes)
{
    const Loaded &loaded = backend();
    if (!loaded.api)
        return Utils::makeUnexpected(loaded.error);
    if (!loaded.api->createTorchEngine)
        return makeError(Error::Code::NotFound,
                         "The machine learning module was built without the torch engine");
    return loaded.api->createTorchEngine(config, modelBytes);
}
#endif

}  // namespace detail

}  // namespace Quarvex::ML
