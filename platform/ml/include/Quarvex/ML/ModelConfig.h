#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Properties.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::ML {

/// How a model's input is fed: one slice at a time (NCHW) or the whole volume (NCDHW).
enum class InputMode : int { Slice = 0, Volume = 1 };
/// Intensity normalisation before inference.
enum class NormalizationMode : int { None = 0, ZScore = 1, MinMax = 2, Window = 3 };
/// How the class channels of the output become labels.
enum class OutputMode : int { Argmax = 0, Sigmoid = 1 };

/// A model configuration file (YAML): what the engine needs and what the caller may show.
///
///   engine: onnx                      # onnx | torch | builtin
///   model_file: organs.onnx           # resolved through the resource repositories, then beside
///                                     # the configuration file
///   input_mode: slice                 # slice | volume
///   input_channels: 1
///   normalization: {mode: window, window: 400, level: 40, use_original_values: true}
///   target_spacing: [1.5, 1.5, 1.5]   # optional, mm
///   output: argmax                    # argmax | sigmoid
///   labels: {Prediction: [Liver, Spleen]}
///   acknowledgments: {Model: {Authors: ..., Website: ..., License: ...}}
///   thresholds: [100, 200]            # builtin engine: value >= t_i gives label i + 1
struct ModelConfig
{
    std::string engine;
    std::string modelFile;
    InputMode inputMode = InputMode::Slice;
    int inputChannels = 1;
    NormalizationMode normalization = NormalizationMode::None;
    double normMin = 0.0;
    double normMax = 1.0;
    double window = 1.0;
    double level = 0.0;
    /// Normalise the original values (stored values through shift and scale) rather than the
    /// stored ones.
    bool useOriginalValues = true;
    std::optional<std::vector<double>> targetSpacing;
    OutputMode output = OutputMode::Argmax;
    /// Label names per output key; "Prediction" names the classes of the label output.
    std::map<std::string, std::vector<std::string>> labelNames;
    /// Credits of the model, as a free mapping of mappings.
    Properties acknowledgments{"acknowledgments"};
    std::vector<double> thresholds;
    /// Every key of the file as read, for callers that look for more.
    Properties properties{"model"};

    /// Parses the YAML text; an error names the key that is wrong.
    static Utils::Expected<ModelConfig, Error> parse(const std::string &yaml);
};

}  // namespace Quarvex::ML
