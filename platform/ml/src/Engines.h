#pragma once

#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/ModelConfig.h>

#include <memory>
#include <string>

// The engines of the module. The builtin engine is part of QuarvexML; the others forward to
// libQuarvexMLBackend.so (MlBackendLoader.cpp), where each lives in its own translation unit so
// that heavy headers (OpenCV, libtorch) stay in one place.
namespace Quarvex::ML::detail {

Utils::Expected<std::unique_ptr<Engine>, Error> createBuiltinEngine(const ModelConfig &config,
                                                                    ByteBufferView modelBytes);
Utils::Expected<std::unique_ptr<Engine>, Error> createOnnxEngine(const ModelConfig &config,
                                                                 ByteBufferView modelBytes);
#ifdef QUARVEX_WITH_TORCH
Utils::Expected<std::unique_ptr<Engine>, Error> createTorchEngine(const ModelConfig &config,
                                                                  ByteBufferView modelBytes);
#endif

/// The YAML reading behind ModelConfig::parse (ModelConfig.cpp, in the backend module).
Utils::Expected<ModelConfig, Error> parseModelConfig(const std::string &yaml);

}  // namespace Quarvex::ML::detail
