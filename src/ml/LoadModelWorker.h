#pragma once

#include <Quarvex/Core/Expected.h>

#include <QObject>

#include <memory>
#include <mutex>
#include <string>

namespace Quarvex::ML {
class MachineLearningModel;
}

namespace Quarvex::Internal {

/// What an empty result slot holds: taken before a load finished.
extern const std::string modelNotLoadedMsg;

/// Turns a catalogue record into a model on the thread it lives on and keeps the latest outcome
/// until the GUI thread takes it. loadModel runs on the worker's thread, takeModel on the GUI
/// thread; the slot is guarded by a mutex.
class LoadModelWorker : public QObject
{
    Q_OBJECT

public:
    using Result = Utils::Expected<std::unique_ptr<ML::MachineLearningModel>, std::string>;

    explicit LoadModelWorker(QObject *parent = nullptr);
    ~LoadModelWorker() override;

    /// Creates the model of the record (JSON of ModelsManager::ModelInfo) and stores it, or
    /// "Could not load model <configuration name>", in place of what the slot held; then emits
    /// modelLoaded().
    void loadModel(const std::string &modelInfoJson);
    /// The slot's content; leaves modelNotLoadedMsg behind.
    Result takeModel();

Q_SIGNALS:
    void modelLoaded();

private:
    std::mutex m_mutex;
    Result m_result;
};

}  // namespace Quarvex::Internal
