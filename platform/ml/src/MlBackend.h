#pragma once

#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/ModelConfig.h>

#include <cstddef>
#include <memory>
#include <string>

/// The YAML reader of model configurations and the engines on OpenCV (and libtorch) live in a
/// module of their own, libQuarvexMLBackend.so, which QuarvexML opens when a configuration is
/// first read or an engine first created: a process that never runs a model does not load
/// OpenCV, protobuf, BLAS, TBB or yaml-cpp.
namespace Quarvex::ML::Backend {

constexpr const char *kModuleFile = "libQuarvexMLBackend.so";
constexpr const char *kEntryPoint = "quarvexMlBackend";

using EngineCreator
    = Utils::Expected<std::unique_ptr<Engine>, Error> (*)(const ModelConfig &, ByteBufferView);

/// The module's functions, handed out by its entry point.
struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    Utils::Expected<ModelConfig, Error> (*parseConfig)(const std::string &) = nullptr;
    EngineCreator createOnnxEngine = nullptr;
    /// Null unless the module was built with libtorch.
    EngineCreator createTorchEngine = nullptr;
};

}  // namespace Quarvex::ML::Backend
