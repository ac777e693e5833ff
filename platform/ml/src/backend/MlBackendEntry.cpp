// The entry point of libQuarvexMLBackend.so, the only symbol the module exports.
#include "../Engines.h"
#include "../MlBackend.h"

extern "C" __attribute__((visibility("default"))) const Quarvex::ML::Backend::Api *
quarvexMlBackend()
{
    using namespace Quarvex::ML;
    static const Backend::Api api = [] {
        Backend::Api a;
        a.parseConfig = &detail::parseModelConfig;
        a.createOnnxEngine = &detail::createOnnxEngine;
#ifdef QUARVEX_WITH_TORCH
        a.createTorchEngine = &detail::createTorchEngine;
#endif
        return a;
    }();
    return &api;
}
