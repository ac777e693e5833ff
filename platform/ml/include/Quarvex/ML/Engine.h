#pragma once

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Error.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::ML {

struct ModelConfig;

/// Product of a tensor shape; 0 for an empty shape.
std::size_t elementCount(const std::vector<int64_t> &shape);

/// A dense float tensor in row-major order (NCHW or NCDHW for images) held elsewhere.
struct TensorView
{
    std::vector<int64_t> shape;
    const float *values = nullptr;

    std::size_t count() const { return elementCount(shape); }
};

/// A dense float tensor in row-major order (NCHW or NCDHW for images).
struct Tensor
{
    std::vector<int64_t> shape;
    std::vector<float> values;

    /// Product of the shape; 0 for an empty shape.
    std::size_t count() const { return elementCount(shape); }
    TensorView view() const { return {shape, values.data()}; }
};

/// One loaded network of an inference engine. Created on one thread and used on another, but
/// never concurrently.
class Engine
{
public:
    virtual ~Engine();
    /// The engine's name in the factory ("onnx", "builtin", "torch").
    virtual std::string name() const = 0;
    /// Runs the network on one input of input.count() values; the output has the class
    /// channels in dimension 1. The output lies in the engine's own memory, which it reuses:
    /// it stays valid until the next run() or the engine's end.
    virtual Utils::Expected<TensorView, Error> run(const TensorView &input) = 0;

    /// body(begin, end) on parts of [0, count) covering it without overlap, parts of at least
    /// `grain` elements; returns when every part has run. The parts run on the threads the
    /// engine runs its network on (here all on the calling thread), so the work before and
    /// after a run uses the same threads as the run itself and starts none of its own. The body
    /// must not throw.
    virtual void forEachPart(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)> &body);
};

/// The inference engines built into this process, by name. "builtin" computes fixed thresholds
/// (for tests and fixtures); it never counts as "onnx" or "torch".
class EngineFactory
{
public:
    /// Builds an engine from the model's configuration and the bytes of its model file.
    using Creator = std::function<Utils::Expected<std::unique_ptr<Engine>, Error>(
        const ModelConfig &config, ByteBufferView modelBytes)>;

    // Virtual: a program that opens this library when it first needs it (MlFront.h) asks the
    // factory without linking it.
    virtual ~EngineFactory() = default;
    /// Names of the enabled engines, sorted.
    virtual std::vector<std::string> engineNames() const;
    virtual bool hasEngine(const std::string &name) const;
    /// A new engine; an error for an unknown or disabled engine or a model it cannot read.
    virtual Utils::Expected<std::unique_ptr<Engine>, Error>
    create(const std::string &name, const ModelConfig &config, ByteBufferView modelBytes) const;

    /// Limits the engines to the given names (nothing: every built engine). Tests only.
    static void setEnabledEnginesForTests(std::optional<std::vector<std::string>> names);
};

/// The process's engine factory; null when no engine is available.
EngineFactory *getCppEngineFactory();

}  // namespace Quarvex::ML
