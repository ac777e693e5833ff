#include "ml/MlModule.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/ML/MlFront.h>

namespace Quarvex::MlModule {

namespace {

const Utils::Expected<const ML::Front::Api *, Error> &front()
{
    // The library lies beside the platform's other libraries, such as the one of the loader.
    return SharedModule::openBackendOnce<ML::Front::Api>(
        reinterpret_cast<const void *>(&SharedModule::openBeside), ML::Front::kModuleFile,
        ML::Front::kEntryPoint, [](const Error &error) {
            Error unavailable{Error::Code::Failed, "The machine learning library cannot be loaded ("
                                                       + error.message + ")"};
            QVX_LOG_ERROR("ML", "{}", unavailable.message);
            return unavailable;
        });
}

}  // namespace

ML::EngineFactory *engineFactory()
{
    const auto &api = front();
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
    if (!api)
        return {nullptr, api.error().message};
    return (*api)->createWithStatus(configPath, output);
}

}  // namespace Quarvex::MlModule
