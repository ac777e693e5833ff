/*
 * Sorts voxels into classes by fixed intensity thresholds, so a model can run without any model
 * bytes. createBuiltinEngine checks the threshold list once; run() relies on that check and does
 * not repeat it. In a prediction the engine sees normalised values, so the thresholds must be
 * given on that scale.
 */
#include "Engines.h"

#include <Quarvex/ML/ModelConfig.h>

namespace Quarvex::ML::detail {
namespace {

/// Fixed thresholds on the first input channel: a value at or above t_i (ascending) gives class
/// i + 1. The output holds one channel per class, 1 for the voxel's class and 0 elsewhere.
class BuiltinEngine final : public Engine
{
public:
    explicit BuiltinEngine(std::vector<double> thresholds)
        : m_thresholds(std::move(thresholds))
    {
    }

    std::string name() const override { return "builtin"; }

    Utils::Expected<TensorView, Error> run(const TensorView &input) override
    {
        if (input.shape.size() < 3 || input.shape[0] != 1 || !input.values)
            return makeError(Error::Code::InvalidInput, "Builtin engine: unexpected input shape");
        std::size_t voxels = 1;
        for (std::size_t d = 2; d < input.shape.size(); ++d)
            voxels *= std::size_t(input.shape[d]);
        // n thresholds cut the value range into n + 1 classes; class 0 lies below the first one.
        const std::size_t classes = m_thresholds.size() + 1;
        m_output.shape = input.shape;
        m_output.shape[1] = int64_t(classes);
        m_output.values.assign(classes * voxels, 0.0f);
        for (std::size_t i = 0; i < voxels; ++i) {
            const double value = input.values[i];  // channel 0
            std::size_t label = 0;
            // With thresholds 100 and 200, a value of 150 stops at label 1 and 200 reaches label
            // 2. NaN fails the comparison at once and stays in class 0.
            while (label < m_thresholds.size() && value >= m_thresholds[label])
                ++label;
            m_output.values[label * voxels + i] = 1.0f;
        }
        // The values stay in m_output, so the next run overwrites them.
        return m_output.view();
    }

private:
    std::vector<double> m_thresholds;
    Tensor m_output;  // reused from run to run
};

}  // namespace

Utils::Expected<std::unique_ptr<Engine>, Error> createBuiltinEngine(const ModelConfig &config,
                                                                    ByteBufferView)
{
    if (config.thresholds.empty())
        return makeError(Error::Code::InvalidInput,
                         "The builtin engine needs a list of thresholds in the configuration");
    // Equal neighbours pass: with 100 and 100, a value of 100 gets label 2 and label 1 never
    // occurs.
    for (std::size_t i = 1; i < config.thresholds.size(); ++i)
        if (config.thresholds[i] < config.thresholds[i - 1])
            return makeError(Error::Code::InvalidInput,
                             "The thresholds of the builtin engine must ascend");
    return std::unique_ptr<Engine>(new BuiltinEngine(config.thresholds));
}

}  // namespace Quarvex::ML::detail
