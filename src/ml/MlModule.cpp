/*
 * Forwards engine and model requests to the interface of a library opened on demand; each request
 * goes through front() and turns a failed opening into null or an error text.
 */
#include "ml/MlModule.h"

#include "common/PlatformLibrary.h"

#include <Quarvex/ML/MlFront.h>

namespace Quarvex::MlModule {

namespace {

const Utils::Expected<const ML::Front::Api *, Error> &front()
{
    return openPlatformLibraryOnce<ML::Front::Api>(ML::Front::kModuleFile, ML::Front::kEntryPoint,
                                                   "ML",
                                                   "The machine learning library cannot be loaded");
}

}  // namespace

ML::EngineFactory *engineFactory()
{
    const auto &api = front();
    // The result holds either the interface pointer or an error, hence the check before the double
    // dereference.
    return api ? (*api)->engineFactory() : nullptr;
}

std::unique_ptr<ML::MachineLearningModel> create(const std::string &configName,
                                                 ML::PredictionOutput output)
{
    const auto &api = front();
    return api ? (*api)->create(configName, output) : nullptr;
}

ML::MachineLearningModel::CreateResult createWithStatus(const std::string &configPath,
                                                        ML::PredictionOutput output)
{
    const auto &api = front();
    // The reason for the failed opening travels to the caller in the result, next to a null model.
    if (!api)
        return {nullptr, api.error().message};
    return (*api)->createWithStatus(configPath, output);
}

}  // namespace Quarvex::MlModule
