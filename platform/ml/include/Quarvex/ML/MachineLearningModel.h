#pragma once

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/ML/ModelConfig.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {
class Progress;
class SharedImageSet;
}  // namespace Quarvex

namespace Quarvex::ML {

class Engine;

/// What predict() hands back.
enum class PredictionOutput : int {
    /// As the configuration's "output" says (labels).
    FromConfig = -1,
    /// One float frame per input frame with the class probabilities as channels.
    Probabilities = 0,
    /// An 8-bit label map.
    Labels = 1,
};

/// A segmentation model: its configuration and a loaded engine. Created on one thread and used
/// on another, but never concurrently.
class MachineLearningModel
{
public:
    struct CreateResult
    {
        std::unique_ptr<MachineLearningModel> model;
        std::optional<std::string> reason;  ///< why there is no model
    };

    // Virtual, like engineName and predict: a program that opens this library when it first
    // needs it (MlFront.h) uses its models without linking it.
    virtual ~MachineLearningModel();

    /// The model whose configuration the resource repositories serve under `configName`; its
    /// model file is looked up by name the same way. Null on failure, with a log line in "ML".
    static std::unique_ptr<MachineLearningModel> create(const std::string &configName,
                                                        PredictionOutput output);
    /// The model of a configuration file on disk; the model file is looked up through the
    /// resource repositories first, then beside the configuration file.
    static CreateResult createWithStatus(const std::string &configPath, PredictionOutput output);
    /// The model of a configuration text and its model bytes.
    static Utils::Expected<std::unique_ptr<MachineLearningModel>, Error>
    fromConfig(const ModelConfig &config, ByteBufferView modelBytes, PredictionOutput output);

    const ModelConfig &config() const { return m_config; }
    /// Engine name ("onnx", "builtin", ...).
    virtual std::string engineName() const;
    /// Not owned; may be null. Each frame advances one step of a task "Running model".
    void setProgress(Progress *progress) { m_progress = progress; }

    /// A new label map on the image's grid (label modality, one 8-bit frame per input frame,
    /// 0 background, i + 1 for class i, label names from "Prediction"), or the probabilities;
    /// an error when the image does not fit the model, the engine fails or the run is cancelled.
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    predict(const SharedImageSet &image);

private:
    MachineLearningModel(ModelConfig config, std::unique_ptr<Engine> engine,
                         PredictionOutput output);

    ModelConfig m_config;
    std::unique_ptr<Engine> m_engine;
    PredictionOutput m_output;
    Progress *m_progress = nullptr;
    // Buffers of predict(), kept from call to call so that a run of the same size reuses their
    // memory: the normalised input planes, one slice's channels, the gathered class planes.
    // Each is kept only up to 64 MiB; larger ones are let go at the end of the run.
    std::vector<float> m_planes;
    std::vector<float> m_slice;
    std::vector<float> m_classes;
};

}  // namespace Quarvex::ML
