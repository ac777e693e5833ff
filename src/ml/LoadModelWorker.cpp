/*
 * Loads a model and hands it over through a single mutex-guarded slot: loadModel fills it and
 * emits modelLoaded, takeModel empties it and puts the not-loaded error back.
 */
#include "ml/LoadModelWorker.h"

#include "ml/ModelsManager.h"

#include <Quarvex/ML/MachineLearningModel.h>

namespace Quarvex::Internal {

const std::string modelNotLoadedMsg
    = "INTERNAL ERROR: takeModel was called before model has been loaded.";

LoadModelWorker::LoadModelWorker(QObject *parent)
    : QObject(parent)
    , m_result(Utils::makeUnexpected(modelNotLoadedMsg))
{
}

LoadModelWorker::~LoadModelWorker() = default;

void LoadModelWorker::loadModel(const std::string &modelInfoJson)
{
    ModelsManager::ModelInfo record;
    try {
        record = ModelsManager::ModelInfo::fromJson(modelInfoJson);
    } catch (const std::exception &) {
        // The record came from the catalogue as JSON; unreadable text names no configuration.
    }
    // Creation happens before the lock is taken, so takeModel does not wait for a slow load.
    std::unique_ptr<ML::MachineLearningModel> model = ModelsManager::createModel(record);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (model)
            m_result = std::move(model);
        else
            m_result = Utils::makeUnexpected("Could not load model " + record.configName);
    }
    // Emitted after the lock is released: a directly connected slot that calls takeModel would
    // otherwise lock the same non-recursive mutex twice.
    Q_EMIT modelLoaded();
}

LoadModelWorker::Result LoadModelWorker::takeModel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Result taken = std::move(m_result);
    m_result = Utils::makeUnexpected(modelNotLoadedMsg);
    return taken;
}

}  // namespace Quarvex::Internal
