#pragma once

#include <Quarvex/ML/MachineLearningModel.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Quarvex::ML {

class EngineFactory;

/// The machine-learning library (libQuarvexML.so) as a program sees it that opens it at the step
/// that first needs a model or an engine rather than linking it: its entry point hands out this
/// table, and the models and the engine factory it gives are used through their virtual
/// functions.
namespace Front {

constexpr const char *kModuleFile = "libQuarvexML.so";
constexpr const char *kEntryPoint = "quarvexMlFront";

struct Api
{
    /// sizeof(Api) in the library: a library built from other sources is refused.
    std::size_t size = sizeof(Api);
    /// MachineLearningModel::create.
    std::unique_ptr<MachineLearningModel> (*create)(const std::string &configName,
                                                    PredictionOutput output);
    /// MachineLearningModel::createWithStatus.
    MachineLearningModel::CreateResult (*createWithStatus)(const std::string &configPath,
                                                           PredictionOutput output);
    /// getCppEngineFactory().
    EngineFactory *(*engineFactory)();
};

}  // namespace Front
}  // namespace Quarvex::ML
