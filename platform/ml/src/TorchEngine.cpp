// Built only with QUARVEX_WITH_TORCH; the only translation unit that includes libtorch.
#ifdef QUARVEX_WITH_TORCH
#include "Engines.h"

#include <Quarvex/ML/ModelConfig.h>

#include <torch/script.h>

#include <sstream>

namespace Quarvex::ML::detail {
namespace {

/// A TorchScript module run by libtorch on the CPU.
class TorchEngine final : public Engine
{
public:
    explicit TorchEngine(torch::jit::script::Module module)
        : m_module(std::move(module))
    {
        // Switches layers such as dropout and batch normalisation to their inference behaviour; in
        // training mode the same input could give differing results.
        m_module.eval();
    }

    std::string name() const override { return "torch"; }

    Utils::Expected<TensorView, Error> run(const TensorView &input) override
    {
        try {
            // Without the guard libtorch may record the operations for gradients and hold on to
            // intermediate tensors.
            const torch::NoGradGuard noGrad;
            // Lets the previous output go before the network runs, so a view returned by the last
            // run must not be used after this point.
            m_output = torch::Tensor();
            // from_blob neither copies nor owns the values: the caller's buffer must stay alive
            // until forward() is done.
            torch::Tensor in
                = torch::from_blob(const_cast<float *>(input.values), input.shape, torch::kFloat32);
            // TensorView carries only a shape and a float pointer, so the output must be dense and
            // of type float32; a tensor that already is passes through uncopied.
            m_output = m_module.forward({in}).toTensor().contiguous().to(torch::kFloat32);
            TensorView result;
            for (int64_t d : m_output.sizes())
                result.shape.push_back(d);
            result.values = m_output.data_ptr<float>();
            return result;
        } catch (const std::exception &e) {
            m_output = torch::Tensor();
            return makeError(Error::Code::Failed, std::string("Torch engine: ") + e.what());
        }
    }

private:
    torch::jit::script::Module m_module;
    torch::Tensor m_output;  // the last run's output, handed out as a view
};

}  // namespace

Utils::Expected<std::unique_ptr<Engine>, Error> createTorchEngine(const ModelConfig &,
                                                                  ByteBufferView modelBytes)
{
    try {
        // The stream holds its own copy of the bytes, so the caller's view is needed only during
        // this call.
        std::istringstream stream(
            std::string(reinterpret_cast<const char *>(modelBytes.data()), modelBytes.size()));
        return std::unique_ptr<Engine>(new TorchEngine(torch::jit::load(stream)));
    } catch (const std::exception &e) {
        return makeError(Error::Code::FileFormat,
                         std::string("The TorchScript model could not be read: ") + e.what());
    }
}

}  // namespace Quarvex::ML::detail
#endif
