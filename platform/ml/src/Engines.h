#pragma once

#include <Quarvex/ML/Engine.h>

// The engines compiled into the module; each lives in its own translation unit so that heavy
// headers (OpenCV, libtorch) stay in one place.
namespace Quarvex::ML::detail {

Utils::Expected<std::unique_ptr<Engine>, Error> createBuiltinEngine(const ModelConfig &config,
                                                                    ByteBufferView modelBytes);
Utils::Expected<std::unique_ptr<Engine>, Error> createOnnxEngine(const ModelConfig &config,
                                                                 ByteBufferView modelBytes);
#ifdef QUARVEX_WITH_TORCH
Utils::Expected<std::unique_ptr<Engine>, Error> createTorchEngine(const ModelConfig &config,
                                                                  ByteBufferView modelBytes);
#endif

}  // namespace Quarvex::ML::detail
