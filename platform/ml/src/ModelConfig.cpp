// The only translation unit that includes yaml-cpp; part of libQuarvexMLBackend.so.
#include "Engines.h"

#include <Quarvex/ML/ModelConfig.h>

#include <yaml-cpp/yaml.h>

namespace Quarvex::ML {
namespace {

/// A mapping becomes a block per key, a scalar a param, a sequence of scalars a text list joined
/// by blanks, as the property files write lists.
void toProperties(const YAML::Node &node, Properties &out)
{
    // Keys whose value is null, such as a bare "key:", match none of the three branches and leave
    // no trace in the properties.
    for (const auto &entry : node) {
        const std::string key = entry.first.as<std::string>();
        const YAML::Node &value = entry.second;
        if (value.IsMap()) {
            toProperties(value, *out.addSubProperties(key));
        } else if (value.IsSequence()) {
            // [1.5, 1.5, 3] becomes "1.5 1.5 3". Lists or mappings nested inside the sequence are
            // skipped, and a sequence without scalars still sets the param, to an empty text.
            std::string joined;
            for (const auto &item : value)
                if (item.IsScalar())
                    joined += (joined.empty() ? "" : " ") + item.as<std::string>();
            out.setParam(key, joined);
        } else if (value.IsScalar()) {
            out.setParam(key, value.as<std::string>());
        }
    }
}

// Maps the text under a key to an enum value by exact, case-sensitive comparison. A missing key
// gives the fallback, but a misspelt value throws, so "input_mode: cube" is refused and not
// quietly read as the default. The exception is turned into an Error by parseModelConfig.
template <class E>
E readEnum(const YAML::Node &node, const char *key,
           std::initializer_list<std::pair<const char *, E>> names, E fallback)
{
    const YAML::Node value = node[key];
    if (!value)
        return fallback;
    const std::string text = value.as<std::string>();
    for (const auto &name : names)
        if (text == name.first)
            return name.second;
    throw std::invalid_argument(std::string("unknown value '") + text + "' for '" + key + "'");
}

}  // namespace

// Fills a default ModelConfig from the document: first the whole mapping as generic properties,
// then the typed fields key by key. An absent optional key leaves the default in place, and every
// failure comes back with the code FileFormat.
Utils::Expected<ModelConfig, Error> detail::parseModelConfig(const std::string &yaml)
{
    try {
        // The node is const so that looking up an absent key with [] yields an undefined node and
        // does not create an entry.
        const YAML::Node root = YAML::Load(yaml);
        if (!root.IsMap())
            return makeError(Error::Code::FileFormat, "A model configuration must be a mapping");
        ModelConfig config;
        // Copies all keys, including ones with no typed field below, so an engine can still find
        // its own settings as text.
        toProperties(root, config.properties);
        if (!root["engine"])
            return makeError(Error::Code::FileFormat, "The model configuration names no engine");
        config.engine = root["engine"].as<std::string>();
        if (root["model_file"])
            config.modelFile = root["model_file"].as<std::string>();
        config.inputMode = readEnum<InputMode>(
            root, "input_mode", {{"slice", InputMode::Slice}, {"volume", InputMode::Volume}},
            InputMode::Slice);
        if (root["input_channels"])
            config.inputChannels = root["input_channels"].as<int>();
        // Checked outside the branch above, so it holds for the value that is finally in the
        // configuration, whether read or default.
        if (config.inputChannels < 1)
            return makeError(Error::Code::FileFormat, "input_channels must be at least 1");
        if (const YAML::Node norm = root["normalization"]) {
            config.normalization
                = readEnum<NormalizationMode>(norm, "mode",
                                              {{"none", NormalizationMode::None},
                                               {"zscore", NormalizationMode::ZScore},
                                               {"minmax", NormalizationMode::MinMax},
                                               {"window", NormalizationMode::Window}},
                                              NormalizationMode::None);
            // as() with an argument returns that argument when the key is absent or does not
            // convert, so these settings keep their defaults; the calls without one throw instead.
            config.normMin = norm["min"].as<double>(config.normMin);
            config.normMax = norm["max"].as<double>(config.normMax);
            config.window = norm["window"].as<double>(config.window);
            config.level = norm["level"].as<double>(config.level);
            config.useOriginalValues
                = norm["use_original_values"].as<bool>(config.useOriginalValues);
        }
        if (const YAML::Node spacing = root["target_spacing"]) {
            // A value that is not a list of numbers throws here. The size is tested before the
            // elements, so values[0] to values[2] are read only when they exist.
            auto values = spacing.as<std::vector<double>>();
            if (values.size() != 3 || values[0] <= 0 || values[1] <= 0 || values[2] <= 0)
                return makeError(Error::Code::FileFormat,
                                 "target_spacing must be three positive numbers");
            config.targetSpacing = std::move(values);
        }
        config.output = readEnum<OutputMode>(
            root, "output", {{"argmax", OutputMode::Argmax}, {"sigmoid", OutputMode::Sigmoid}},
            OutputMode::Argmax);
        if (const YAML::Node labels = root["labels"]) {
            for (const auto &entry : labels)
                config.labelNames[entry.first.as<std::string>()]
                    = entry.second.as<std::vector<std::string>>();
        }
        // Anything but a mapping is ignored here and is not an error.
        if (const YAML::Node acknowledgments = root["acknowledgments"];
            acknowledgments && acknowledgments.IsMap())
            toProperties(acknowledgments, config.acknowledgments);
        if (const YAML::Node thresholds = root["thresholds"])
            config.thresholds = thresholds.as<std::vector<double>>();
        return config;
    } catch (const std::exception &e) {
        // yaml-cpp's syntax and conversion errors and the invalid_argument from readEnum all
        // derive from std::exception, so this one handler keeps them from crossing the module
        // boundary.
        return makeError(Error::Code::FileFormat,
                         std::string("The model configuration could not be read: ") + e.what());
    }
}

}  // namespace Quarvex::ML
