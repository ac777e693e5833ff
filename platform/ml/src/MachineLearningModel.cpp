#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Resource.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <type_traits>

namespace Quarvex::ML {
namespace {

constexpr const char *kCategory = "ML";

/// The largest buffer a model keeps from one run to the next.
constexpr std::size_t kKeptBufferBytes = std::size_t(64) << 20;

/// The smallest part of the work before and after a run that goes to a thread of its own
/// (voxels).
constexpr std::size_t kPartGrain = std::size_t(1) << 16;

/// The z-score of a plane from the sum of its values and of their squares.
struct ZScore
{
    double mean = 0.0;
    double scale = 1.0;

    ZScore(double sum, double squares, std::size_t voxels)
    {
        mean = sum / double(voxels);
        const double deviation = std::sqrt(std::max(0.0, squares / double(voxels) - mean * mean));
        scale = deviation > 0.0 ? 1.0 / deviation : 1.0;
    }
};

/// The frame's channels as planes (c, z, y, x) in `planes` (resized, its memory reused),
/// normalised as the configuration says. Element-wise passes run in parts on the engine's
/// threads; sums that must not depend on the order of their terms stay in one order.
void normalisedPlanes(const MemImage &mem, const ModelConfig &config, Engine &engine,
                      std::vector<float> &planes)
{
    const ImageDescriptor &d = mem.descriptor();
    const std::size_t voxels = std::size_t(d.width) * d.height * d.slices;
    planes.resize(voxels * d.channels);
    // True when the planes hold small integers whose sums over a plane stay exact in double
    // arithmetic, so that they may be summed in any order.
    bool exactSums = false;
    // True when the one-channel z-score was applied while converting.
    bool normalised = false;
    const auto copy = [&](const auto &typed) {
        using T = typename std::decay_t<decltype(typed)>::ValueType;
        const T *p = typed.pointer();
        const bool half = d.pixelType == PixelType::Half;
        const std::size_t channels = std::size_t(d.channels);
        if (channels == 1 && !half) {
            // The common case as one loop of conversions: stored values, or original ones as
            // ImageDescriptor::toOriginal computes them (float(double(v)) is float(v)).
            float *plane = planes.data();
            if (!config.useOriginalValues || (d.scale == 1.0 && d.shift == 0.0)) {
                // Squares of 16-bit values are below 2^32: 2^21 of them sum below 2^53.
                constexpr bool small = std::is_integral_v<T> && sizeof(T) <= 2;
                exactSums = small && voxels <= (1u << 21);
                if constexpr (small) {
                    if (exactSums && config.normalization == NormalizationMode::ZScore) {
                        // The totals are integers: each part sums its values straight from the
                        // image, and one pass writes the normalised values (the same as
                        // converting first, float(v) being exact).
                        std::atomic<int64_t> sum{0}, squares{0};
                        engine.forEachPart(voxels, kPartGrain, [&](std::size_t b, std::size_t e) {
                            int64_t s = 0, q = 0;
                            for (std::size_t i = b; i < e; ++i) {
                                const int64_t v = p[i];
                                s += v;
                                q += v * v;
                            }
                            sum += s;
                            squares += q;
                        });
                        const ZScore z(double(sum.load()), double(squares.load()), voxels);
                        engine.forEachPart(voxels, kPartGrain, [&](std::size_t b, std::size_t e) {
                            for (std::size_t i = b; i < e; ++i)
                                plane[i] = float((double(p[i]) - z.mean) * z.scale);
                        });
                        normalised = true;
                        return;
                    }
                }
                engine.forEachPart(voxels, kPartGrain, [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i)
                        plane[i] = float(p[i]);
                });
            } else {
                const double scale = d.scale, shift = d.shift;
                engine.forEachPart(voxels, kPartGrain, [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i)
                        plane[i] = float(double(p[i]) / scale - shift);
                });
            }
            return;
        }
        for (std::size_t c = 0; c < channels; ++c) {
            float *plane = planes.data() + c * voxels;
            for (std::size_t i = 0; i < voxels; ++i) {
                const std::size_t at = i * channels + c;
                const double stored = half ? typed.valueAtIndex(at) : double(p[at]);
                plane[i] = float(config.useOriginalValues ? d.toOriginal(stored) : stored);
            }
        }
    };
    visitTyped(const_cast<MemImage &>(mem), copy);
    if (normalised)
        return;
    switch (config.normalization) {
    case NormalizationMode::None:
        break;
    case NormalizationMode::ZScore:
        for (int c = 0; c < d.channels; ++c) {
            float *plane = planes.data() + c * voxels;
            double sum = 0.0, squares = 0.0;
            std::size_t i = 0;
            if (exactSums) {
                // Four sums side by side: the same exact totals without one long chain of adds.
                double s[4] = {0.0, 0.0, 0.0, 0.0}, q[4] = {0.0, 0.0, 0.0, 0.0};
                for (; i + 4 <= voxels; i += 4)
                    for (int k = 0; k < 4; ++k) {
                        s[k] += plane[i + k];
                        q[k] += double(plane[i + k]) * plane[i + k];
                    }
                sum = (s[0] + s[1]) + (s[2] + s[3]);
                squares = (q[0] + q[1]) + (q[2] + q[3]);
            }
            for (; i < voxels; ++i) {
                sum += plane[i];
                squares += double(plane[i]) * plane[i];
            }
            const ZScore z(sum, squares, voxels);
            engine.forEachPart(voxels, kPartGrain, [&](std::size_t b, std::size_t e) {
                for (std::size_t k = b; k < e; ++k)
                    plane[k] = float((plane[k] - z.mean) * z.scale);
            });
        }
        break;
    case NormalizationMode::MinMax:
    case NormalizationMode::Window: {
        const bool window = config.normalization == NormalizationMode::Window;
        const double low = window ? config.level - config.window / 2.0 : config.normMin;
        const double high = window ? config.level + config.window / 2.0 : config.normMax;
        const double range = high > low ? high - low : 1.0;
        float *values = planes.data();
        engine.forEachPart(planes.size(), kPartGrain, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                values[i] = float((std::clamp(double(values[i]), low, high) - low) / range);
        });
        break;
    }
    }
}

/// Runs the engine slice by slice or on the whole volume; the class planes (k, z, y, x). A whole
/// volume's classes are the engine's own output; slices are gathered into `classes` (resized,
/// its memory reused), with `slice` holding a slice's channels when there are several.
Utils::Expected<TensorView, Error> runFrame(Engine &engine, const ModelConfig &config,
                                            const std::vector<float> &planes,
                                            const ImageDescriptor &d, Progress::Task *task,
                                            std::vector<float> &slice, std::vector<float> &classes)
{
    const int64_t c = d.channels, z = d.slices, y = d.height, x = d.width;
    const auto checkShape
        = [&](const TensorView &out, const std::vector<int64_t> &spatial) -> std::optional<Error> {
        if (out.shape.size() != spatial.size() + 2 || out.shape[0] != 1 || out.shape[1] < 1
            || !std::equal(spatial.begin(), spatial.end(), out.shape.begin() + 2))
            return Error{Error::Code::Failed,
                         "The model's output does not have the size of its input"};
        return std::nullopt;
    };
    if (config.inputMode == InputMode::Volume) {
        auto out = engine.run(TensorView{{1, c, z, y, x}, planes.data()});
        if (!out)
            return out;
        if (auto error = checkShape(*out, {z, y, x}))
            return Utils::makeUnexpected(*error);
        if (task)
            task->incrementStep(int(z));
        return TensorView{{out->shape[1], z, y, x}, out->values};
    }
    const std::size_t sliceVoxels = std::size_t(x * y);
    const std::size_t voxels = sliceVoxels * std::size_t(z);
    int64_t classCount = 0;
    for (int64_t s = 0; s < z; ++s) {
        if (task && task->wasCanceled())
            return makeError(Error::Code::Cancelled, "The model run was cancelled");
        // One channel: the slice is a run of the plane already; several are gathered.
        const float *input = planes.data() + s * sliceVoxels;
        if (c > 1) {
            slice.resize(std::size_t(c) * sliceVoxels);
            for (int64_t ch = 0; ch < c; ++ch)
                std::copy_n(planes.begin() + ch * voxels + s * sliceVoxels, sliceVoxels,
                            slice.begin() + ch * sliceVoxels);
            input = slice.data();
        }
        auto out = engine.run(TensorView{{1, c, y, x}, input});
        if (!out)
            return out;
        if (auto error = checkShape(*out, {y, x}))
            return Utils::makeUnexpected(*error);
        if (s == 0) {
            classCount = out->shape[1];
            classes.resize(std::size_t(classCount) * voxels);
        } else if (out->shape[1] != classCount) {
            return makeError(Error::Code::Failed, "The model's class count changed between slices");
        }
        for (int64_t k = 0; k < classCount; ++k)
            std::copy_n(out->values + k * sliceVoxels, sliceVoxels,
                        classes.begin() + k * voxels + s * sliceVoxels);
        if (task)
            task->incrementStep();
    }
    return TensorView{{classCount, z, y, x}, classes.data()};
}

float sigmoid(float value)
{
    return 1.0f / (1.0f + std::exp(-value));
}

/// The argmax of `Classes` class planes for the voxels [first, last) in one pass that reads the
/// planes side by side: the first largest score wins.
template <int Classes>
void argmaxLabels(const float *values, std::size_t voxels, std::size_t first, std::size_t last,
                  uint8_t *out)
{
    const float *planes[Classes];
    for (int k = 0; k < Classes; ++k)
        planes[k] = values + std::size_t(k) * voxels;
    for (std::size_t i = first; i < last; ++i) {
        float bestValue = planes[0][i];
        uint8_t best = 0;
        for (int k = 1; k < Classes; ++k) {
            const float score = planes[k][i];
            const bool larger = score > bestValue;
            bestValue = larger ? score : bestValue;
            best = larger ? uint8_t(k) : best;
        }
        out[i] = best;
    }
}

/// Argmax: the channel with the largest score (channel 0 is background). Sigmoid: 1 + the
/// channel with the largest probability of at least 0.5, else background. Runs in parts on the
/// engine's threads.
void writeLabels(const TensorView &classes, OutputMode mode, Engine &engine, MemImage &labels)
{
    const int64_t count = classes.shape[0];
    const std::size_t voxels = classes.count() / std::size_t(count);
    auto *out = static_cast<uint8_t *>(labels.rawPointer());
    using Argmax = void (*)(const float *, std::size_t, std::size_t, std::size_t, uint8_t *);
    constexpr Argmax kArgmax[]
        = {nullptr,         nullptr,         argmaxLabels<2>, argmaxLabels<3>, argmaxLabels<4>,
           argmaxLabels<5>, argmaxLabels<6>, argmaxLabels<7>, argmaxLabels<8>};
    if (mode == OutputMode::Argmax && count >= 2 && count < int64_t(std::size(kArgmax))) {
        // The usual few classes: one pass over the voxels reading every plane at once.
        engine.forEachPart(voxels, kPartGrain, [&](std::size_t first, std::size_t last) {
            kArgmax[count](classes.values, voxels, first, last, out);
        });
        return;
    }
    // Otherwise a block of voxels at a time, one class plane after the other: each pass reads a
    // plane in order and compiles to vector code. The first largest score wins, as voxel by
    // voxel.
    constexpr std::size_t kBlock = 2048;
    engine.forEachPart(voxels, kPartGrain, [&](std::size_t first, std::size_t last) {
        float bestValue[kBlock];
        int32_t best[kBlock];
        for (std::size_t start = first; start < last; start += kBlock) {
            const std::size_t n = std::min(kBlock, last - start);
            std::copy_n(classes.values + start, n, bestValue);
            std::fill_n(best, n, 0);
            for (int64_t k = 1; k < count; ++k) {
                const float *plane = classes.values + std::size_t(k) * voxels + start;
                const int32_t label = int32_t(std::min<int64_t>(k, 255));
                for (std::size_t i = 0; i < n; ++i) {
                    const bool larger = plane[i] > bestValue[i];
                    bestValue[i] = larger ? plane[i] : bestValue[i];
                    best[i] = larger ? label : best[i];
                }
            }
            uint8_t *o = out + start;
            if (mode == OutputMode::Argmax) {
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = uint8_t(best[i]);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = sigmoid(bestValue[i]) >= 0.5f ? uint8_t(std::min(best[i] + 1, 255)) : 0;
            }
        }
    });
}

/// One float frame with the class probabilities as interleaved channels.
std::unique_ptr<MemImage> probabilities(const TensorView &classes, OutputMode mode,
                                        const ImageDescriptor &grid)
{
    const int64_t count = classes.shape[0];
    ImageDescriptor d(PixelType::Float, grid.width, grid.height, grid.slices, int(count));
    d.setSpacing(grid.spacing, grid.isMetric);
    auto mem = MemImage::create(d);
    auto *out = static_cast<float *>(mem->rawPointer());
    const std::size_t voxels = classes.count() / std::size_t(count);
    for (std::size_t i = 0; i < voxels; ++i) {
        float largest = classes.values[i];
        for (int64_t k = 1; k < count; ++k)
            largest = std::max(largest, classes.values[k * voxels + i]);
        double sum = 0.0;
        for (int64_t k = 0; k < count; ++k)
            sum += std::exp(classes.values[k * voxels + i] - largest);
        for (int64_t k = 0; k < count; ++k) {
            const float value = classes.values[k * voxels + i];
            out[i * count + k] = mode == OutputMode::Sigmoid
                                     ? sigmoid(value)
                                     : float(std::exp(value - largest) / sum);
        }
    }
    return mem;
}

std::unique_ptr<SharedImageSet> resampled(const SharedImageSet &image, SharedImageSet *reference,
                                          const std::vector<double> &spacing)
{
    SharedImageSet &input = const_cast<SharedImageSet &>(image);  // read only: createNew is set
    ImageResamplingAlgorithm resampling(&input, reference);
    resampling.setCreateNew(true);
    if (!reference) {
        resampling.setResamplingMode(ImageResamplingAlgorithm::TargetSpacing);
        resampling.setTargetSpacing(Eigen::Vector3d(spacing[0], spacing[1], spacing[2]));
    }
    resampling.compute();
    if (resampling.status() != 0)
        return nullptr;
    return resampling.takeOutput().extractFirstImage();
}

std::optional<ByteBuffer> readModelFile(const ModelConfig &config, const Filesystem::Path *besides)
{
    if (auto bytes = Resource::query(config.modelFile))
        return bytes;
    if (besides)
        return (besides->parentDirectory() / Filesystem::Path(config.modelFile))
            .asFile()
            .readBinary();
    return std::nullopt;
}

Utils::Expected<std::unique_ptr<MachineLearningModel>, Error>
load(const std::string &configText, const Filesystem::Path *configPath, PredictionOutput output)
{
    auto config = ModelConfig::parse(configText);
    if (!config)
        return Utils::makeUnexpected(config.error());
    ByteBuffer modelBytes;
    if (!config->modelFile.empty()) {
        auto bytes = readModelFile(*config, configPath);
        if (!bytes)
            return makeError(Error::Code::NotFound,
                             "Model file '" + config->modelFile + "' was not found");
        modelBytes = std::move(*bytes);
    }
    return MachineLearningModel::fromConfig(*config, modelBytes, output);
}

}  // namespace

MachineLearningModel::MachineLearningModel(ModelConfig config, std::unique_ptr<Engine> engine,
                                           PredictionOutput output)
    : m_config(std::move(config))
    , m_engine(std::move(engine))
    , m_output(output)
{
}

MachineLearningModel::~MachineLearningModel() = default;

std::string MachineLearningModel::engineName() const
{
    return m_engine->name();
}

Utils::Expected<std::unique_ptr<MachineLearningModel>, Error>
MachineLearningModel::fromConfig(const ModelConfig &config, ByteBufferView modelBytes,
                                 PredictionOutput output)
{
    EngineFactory *factory = getCppEngineFactory();
    if (!factory)
        return makeError(Error::Code::NotFound, "No machine learning engine is available");
    auto engine = factory->create(config.engine, config, modelBytes);
    if (!engine)
        return Utils::makeUnexpected(engine.error());
    return std::unique_ptr<MachineLearningModel>(
        new MachineLearningModel(config, std::move(*engine), output));
}

std::unique_ptr<MachineLearningModel> MachineLearningModel::create(const std::string &configName,
                                                                   PredictionOutput output)
{
    const auto text = Resource::query(configName);
    if (!text) {
        QVX_LOG_ERROR(kCategory, "Model configuration '{}' was not found", configName);
        return nullptr;
    }
    auto model = load(std::string(text->begin(), text->end()), nullptr, output);
    if (!model) {
        QVX_LOG_ERROR(kCategory, "Could not create model '{}': {}", configName,
                      model.error().message);
        return nullptr;
    }
    return std::move(*model);
}

MachineLearningModel::CreateResult
MachineLearningModel::createWithStatus(const std::string &configPath, PredictionOutput output)
{
    const Filesystem::Path path(configPath);
    const auto text = path.asFile().readBinary();
    if (!text)
        return {nullptr, "Could not read the model configuration " + configPath};
    auto model = load(std::string(text->begin(), text->end()), &path, output);
    if (!model)
        return {nullptr, model.error().message};
    return {std::move(*model), std::nullopt};
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
MachineLearningModel::predict(const SharedImageSet &image)
{
    if (image.empty())
        return makeError(Error::Code::InvalidInput, "The image is empty");
    // Buffers larger than kKeptBufferBytes are let go when the run ends, however it ends: a
    // model that stays loaded does not hold a large volume's planes until its next run.
    struct ReleaseLarge
    {
        std::vector<float> *buffers[3];
        ~ReleaseLarge()
        {
            for (std::vector<float> *buffer : buffers)
                if (buffer->capacity() * sizeof(float) > kKeptBufferBytes)
                    std::vector<float>().swap(*buffer);
        }
    } releaseLarge{{&m_planes, &m_slice, &m_classes}};
    std::unique_ptr<SharedImageSet> resampledInput;
    if (m_config.targetSpacing) {
        resampledInput = resampled(image, nullptr, *m_config.targetSpacing);
        if (!resampledInput)
            return makeError(Error::Code::Failed, "The image could not be resampled for the model");
    }
    const SharedImageSet &input = resampledInput ? *resampledInput : image;

    const bool wantLabels = m_output != PredictionOutput::Probabilities;
    std::unique_ptr<SharedImageSet> result;
    if (wantLabels)
        result = Seg::createCompatibleLabelMap(input);
    else
        result = std::make_unique<SharedImageSet>();

    int steps = 0;
    for (int f = 0; f < input.size(); ++f)
        steps += input.mem(f)->descriptor().slices;
    std::unique_ptr<Progress::Task> task
        = m_progress ? m_progress->addTask(steps, "Running model") : nullptr;

    for (int f = 0; f < input.size(); ++f) {
        const MemImage &mem = *input.mem(f);
        const ImageDescriptor &d = mem.descriptor();
        if (d.channels != m_config.inputChannels)
            return makeError(Error::Code::InvalidInput,
                             "The image has " + std::to_string(d.channels)
                                 + " channels; the model needs "
                                 + std::to_string(m_config.inputChannels));
        normalisedPlanes(mem, m_config, *m_engine, m_planes);
        auto classes = runFrame(*m_engine, m_config, m_planes, d, task.get(), m_slice, m_classes);
        if (!classes)
            return Utils::makeUnexpected(classes.error());
        if (task && task->wasCanceled())
            return makeError(Error::Code::Cancelled, "The model run was cancelled");
        if (wantLabels)
            writeLabels(*classes, m_config.output, *m_engine, *result->mem(f));
        else
            result->add(std::make_shared<SharedImage>(probabilities(*classes, m_config.output, d),
                                                      input.matrix(f)));
    }

    if (wantLabels) {
        auto *labels = result->components().getOrCreate<LabelDataComponent>(result.get());
        const auto names = m_config.labelNames.find("Prediction");
        if (names != m_config.labelNames.end())
            for (std::size_t i = 0; i < names->second.size() && i < 255; ++i) {
                auto label = LabelDataComponent::defaultLabelConfig(int(i + 1));
                label.name = names->second[i];
                labels->setLabelConfig(int(i + 1), label);
            }
        if (resampledInput) {
            auto back = resampled(*result, const_cast<SharedImageSet *>(&image), {});
            if (!back)
                return makeError(Error::Code::Failed,
                                 "The model's labels could not be resampled to the image");
            back->components()
                .getOrCreate<LabelDataComponent>(back.get())
                ->setLabelConfigs(labels->labelConfigs());
            result = std::move(back);
        }
    }
    return result;
}

}  // namespace Quarvex::ML
