#pragma once

#include <Quarvex/ML/MachineLearningModel.h>

#include <memory>
#include <string>

namespace Quarvex::ML {
class EngineFactory;
}

namespace Quarvex::MlModule {

/// The platform's machine-learning library is opened by the first of these calls, from the step
/// that first needs a model or an engine (the tools' registration at start-up asks for the
/// engines), so that `--version` and the steps before never load it. When it cannot be opened,
/// an error names why in the log category "ML", once, and there are neither engines nor models.

/// The engine factory; null without the library or without an engine.
ML::EngineFactory *engineFactory();

/// ML::MachineLearningModel::create; null without the library.
std::unique_ptr<ML::MachineLearningModel> create(const std::string &configName,
                                                 ML::PredictionOutput output);

/// ML::MachineLearningModel::createWithStatus; without the library, no model and the reason.
ML::MachineLearningModel::CreateResult createWithStatus(const std::string &configPath,
                                                        ML::PredictionOutput output);

}  // namespace Quarvex::MlModule
