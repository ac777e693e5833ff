/*
 * Exercises the engines and the whole way from a YAML configuration to label images, with small
 * networks read from disk and synthetic images whose labels can be worked out by hand. The engine
 * tests call run and forEachPart directly; the model tests build a model from a file, a repository
 * or a parsed configuration and then call predict. Most model tests share one image pattern and
 * one checker, which must agree on the thresholds 100 and 200. The engine limit and the resource
 * repositories reach beyond a single object, so code that changes them also puts them back.
 */
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Resource.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

using namespace Quarvex;
using ML::MachineLearningModel;
using ML::PredictionOutput;

namespace {

// Set by the build as a string macro; users append "/" and the file name.
const std::string kModels = QVX_ML_TEST_MODELS_DIR;

/// Frame f of the image, 4 x 3 voxels (x, y) and `slices` deep; each row y has one value band:
///   y = 0:  50 (below both thresholds)   -> 0
///   y = 1: 150 (between 100 and 200)     -> 1
///   y = 2: 250 (above 200)               -> 2
/// except that frame f shifts every value by +100 * f, so frame 1 reads 1, 2, 2 and frame 2
/// reads 2, 2, 2.
/// With more than one channel, the other channels hold values that would give other labels.
std::unique_ptr<SharedImageSet> threeFrameImage(int slices, PixelType type = PixelType::Int16,
                                                int channels = 1)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 3; ++f) {
        ImageDescriptor d(type, 4, 3, slices, channels);
        d.setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
        auto mem = MemImage::create(d);
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    // For example frame 1, row 2 holds 50 + 200 + 100 = 350, still in the top
                    // class.
                    mem->setValueAt(x, y, z, 0, 50 + 100 * y + 100 * f);
                    // The extra channels run the other way: row 0 of channel 1 holds 251, which is
                    // class 2 where channel 0 of frame 0 gives class 0. An engine that mixes up
                    // the channels therefore fails the label check.
                    for (int c = 1; c < channels; ++c)
                        mem->setValueAt(x, y, z, c, 250 - 100 * y + c);
                }
        set->add(std::make_shared<SharedImage>(std::move(mem)));
    }
    return set;
}

/// The label each row of frame f must get.
int expectedLabel(int f, int y)
{
    // Each frame moves the rows up by one band of 100, and the top class takes all that follows:
    // frame 1, row 0 holds 150 and gives 1, while frame 2, row 2 gives min(2, 4) = 2.
    return std::min(2, y + f);
}

// Checks the type, size and every voxel of all three frames against expectedLabel. An ASSERT that
// fails in here leaves only this helper, and the calling test goes on.
void expectThresholdLabels(const SharedImageSet &labels, int slices)
{
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels.modality(), Modality::Label);
    for (int f = 0; f < 3; ++f) {
        const MemImage *mem = labels.mem(f);
        ASSERT_EQ(mem->descriptor().pixelType, PixelType::UInt8);
        ASSERT_EQ(mem->descriptor().slices, slices);
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    ASSERT_EQ(mem->valueAt(x, y, z), expectedLabel(f, y))
                        << "frame " << f << " voxel " << x << "," << y << "," << z;
    }
}

std::string readText(const std::string &path)
{
    return Testing::readFileBytes(path);
}

/// A configuration file next to a copy of the model file.
/// The ONNX engine of the three-class threshold network, taking whole volumes.
Utils::Expected<std::unique_ptr<ML::Engine>, Error> thresholdVolumeEngine()
{
    // The engine outlives these bytes, so it must not keep the view it is created from;
    // createOnnxEngine parses them into a network while they are still alive.
    const std::string bytes = readText(kModels + "/threshold3d.onnx");
    auto config = ML::ModelConfig::parse("engine: onnx\ninput_mode: volume\n");
    if (!config)
        return Utils::makeUnexpected(config.error());
    return ML::getCppEngineFactory()->create(
        "onnx", *config,
        ByteBufferView(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

// The file name is fixed, so a directory holds one configuration at a time. Tests that loop over
// configurations create the model before they write the next one.
std::string writeConfig(const Testing::TemporaryDirectory &dir, const std::string &yaml)
{
    const std::string path = dir.file("model.yaml");
    Testing::writeFileBytes(path, yaml);
    return path;
}

// Serves resources from memory for as long as the object lives. Its address is registered, so it
// must be a named object that stays in place while models are created; a temporary would be
// unregistered at once.
class MapRepository final : public Resource::Repository
{
public:
    explicit MapRepository(std::map<std::string, std::string> entries)
        : m_entries(std::move(entries))
    {
        // Runs after m_entries is filled, so a lookup through the registration finds complete
        // data.
        Resource::addRepository(this);
    }
    ~MapRepository() override { Resource::removeRepository(this); }
    std::string name() const override { return "MapRepository"; }
    bool contains(const std::string_view &key) const override
    {
        // The map compares std::string keys only, so the view has to be copied for the lookup.
        return m_entries.count(std::string(key)) > 0;
    }
    std::optional<ByteBuffer> query(const std::string_view &key) const override
    {
        const auto it = m_entries.find(std::string(key));
        if (it == m_entries.end())
            return std::nullopt;
        return ByteBuffer(it->second.begin(), it->second.end());
    }

private:
    std::map<std::string, std::string> m_entries;
};

}  // namespace

// Walks through three settings in order: only "builtin" enabled, nothing enabled, and no limit.
// The factory is fetched anew after each change, because with nothing enabled there is none.
TEST(EngineFactoryTest, OffersBuiltinAndOnnxAndCanBeLimitedForTests)
{
    ML::EngineFactory *factory = ML::getCppEngineFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->hasEngine("builtin"));
    EXPECT_TRUE(factory->hasEngine("onnx"));
    EXPECT_FALSE(factory->hasEngine("tensorflow"));

    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin"});
    EXPECT_FALSE(ML::getCppEngineFactory()->hasEngine("onnx"));
    EXPECT_EQ(ML::getCppEngineFactory()->engineNames(), std::vector<std::string>{"builtin"});
    // An empty list is not the same as nullopt: it enables no engine and makes the factory null,
    // while nullopt lifts the limit.
    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{});
    EXPECT_EQ(ML::getCppEngineFactory(), nullptr);
    // The setting is static and would otherwise carry over to later tests in the same process,
    // which need the onnx engine.
    ML::EngineFactory::setEnabledEnginesForTests(std::nullopt);
    EXPECT_NE(ML::getCppEngineFactory(), nullptr);
}

// Runs one engine twice with different inputs and compares both the scores and the address of the
// output. Callers have to copy what they want to keep before the next run.
TEST(EngineTest, OnnxOutputIsTheNetworksOwnBlobReusedFromRunToRun)
{
    auto engine = thresholdVolumeEngine();
    ASSERT_TRUE(engine) << engine.error().message;

    // Scores of class k are k * x - (t_1 + ... + t_k) for the thresholds 100 and 200.
    const auto expectScores = [](const ML::TensorView &out, const std::vector<float> &input) {
        // The output holds 3 classes of 2 x 3 x 4 = 24 voxels, one class after the other, so class
        // k of voxel i is at k * 24 + i. An input of 150 scores 0, 50 and 0, which makes class 1
        // the largest; 250 scores 0, 150 and 200, which makes it class 2.
        ASSERT_EQ(out.shape, (std::vector<int64_t>{1, 3, 2, 3, 4}));
        for (std::size_t i = 0; i < input.size(); ++i) {
            EXPECT_FLOAT_EQ(out.values[i], 0.0f) << i;
            EXPECT_FLOAT_EQ(out.values[input.size() + i], input[i] - 100.0f) << i;
            EXPECT_FLOAT_EQ(out.values[2 * input.size() + i], 2 * input[i] - 300.0f) << i;
        }
    };
    std::vector<float> first(24), second(24);
    // The first input rises from 0 to 230 and the second falls from 500 to 339. They agree at no
    // voxel, so scores left over from the first run could not pass for those of the second.
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = float(10 * i);
        second[i] = float(500 - 7 * i);
    }
    auto a = (*engine)->run(ML::TensorView{{1, 1, 2, 3, 4}, first.data()});
    ASSERT_TRUE(a) << a.error().message;
    expectScores(*a, first);
    // The scores of the first run are checked above, before the second run overwrites them; only
    // the address is kept for the comparison.
    const float *firstValues = a->values;
    auto b = (*engine)->run(ML::TensorView{{1, 1, 2, 3, 4}, second.data()});
    ASSERT_TRUE(b) << b.error().message;
    expectScores(*b, second);
    // The second run wrote into the memory of the first: no fresh output per run.
    EXPECT_EQ(b->values, firstValues);

    // The shape is valid but there is no data: the engine has to refuse it before it hands the
    // pointer to OpenCV.
    EXPECT_FALSE((*engine)->run(ML::TensorView{{1, 1, 2, 3, 4}, nullptr}));
}

// Records how often each element is visited and which ranges are handed out. The number of parts
// depends on OpenCV's thread count, so only limits that hold for any count are checked.
TEST(EngineTest, OnnxPartsCoverTheRangeOnceAndAreAtLeastTheGrain)
{
    auto engine = thresholdVolumeEngine();
    ASSERT_TRUE(engine) << engine.error().message;
    struct Case
    {
        std::size_t count;
        std::size_t grain;
    };
    // The cases are: nothing to do, less than one grain, exactly one grain, many grains, and a
    // count that does not divide evenly. The last is 196613 elements, at most three parts; cut in
    // three, the parts hold 65537, 65538 and 65538, none below the grain of 65536.
    const Case cases[] = {{0, 16}, {10, 16}, {16, 16}, {1000, 16}, {(1u << 16) * 3 + 5, 1u << 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in parts of " + std::to_string(c.grain));
        // The counters start at zero and are atomic, because parts may run on several threads and
        // overlapping parts would touch the same element.
        auto hits = std::make_unique<std::atomic<int>[]>(c.count);
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        (*engine)->forEachPart(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++hits[i];
            // Unlike the counters, the vector cannot be appended to from several threads at once.
            std::lock_guard<std::mutex> lock(mutex);
            parts.emplace_back(begin, end);
        });
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(hits[i].load(), 1) << "element " << i;
        EXPECT_EQ(parts.empty(), c.count == 0);
        // 1000 elements with a grain of 16 allow at most 62 parts, and 10 elements allow one.
        EXPECT_LE(parts.size(), std::max<std::size_t>(1, c.count / c.grain));
        // A range shorter than the grain is allowed only when the whole count is, as with 10
        // elements and a grain of 16.
        for (const auto &[begin, end] : parts)
            EXPECT_GE(end - begin, std::min(c.grain, c.count)) << begin;
    }
}

TEST(MachineLearningModelTest, LargeVolumesGetTheNetworksLabelsOfTheirNormalisedValues)
{
    // A volume large enough to be prepared and labelled in parts on several threads: every
    // voxel's label is the argmax of the network run on the volume normalised in one plain
    // pass here, whatever the element type and normalisation.
    const std::string bytes = readText(kModels + "/conv3d.onnx");
    // Only a view: bytes has to stay alive while the loop below creates engines and models from
    // it.
    const ByteBufferView model(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    struct Case
    {
        PixelType type;
        const char *normalization;
    };
    const Case cases[] = {
        {PixelType::Int16, "{mode: zscore}"},
        {PixelType::UInt8, "{mode: zscore}"},
        {PixelType::Float, "{mode: zscore}"},
        {PixelType::Int32, "{mode: zscore}"},
        {PixelType::UInt16, "{mode: minmax, min: 40, max: 200}"},
        {PixelType::Int16, "{mode: none}"},
    };
    // 64 x 64 x 48 gives 196608 voxels.
    const int nx = 64, ny = 64, nz = 48;
    const std::size_t voxels = std::size_t(nx) * ny * nz;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " " + c.normalization);
        auto config = ML::ModelConfig::parse(
            std::string("engine: onnx\ninput_mode: volume\nnormalization: ") + c.normalization
            + "\n");
        ASSERT_TRUE(config) << config.error().message;
        auto mem = MemImage::create(ImageDescriptor(c.type, nx, ny, nz));
        // The pattern varies along all three axes, so swapped axes or misplaced part borders would
        // change the labels.
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    mem->setValueAt(
                        x, y, z, 0,
                        std::round(120.0 + 100.0 * std::sin(0.3 * x) * std::cos(0.2 * y) + z));
        std::vector<float> plane(voxels);
        // Reads the values back from the image instead of repeating the formula, so the reference
        // starts from what the element type really stores.
        for (std::size_t i = 0; i < voxels; ++i)
            plane[i] = float(mem->valueAtIndex(i));
        if (config->normalization == ML::NormalizationMode::ZScore) {
            // Gathers the sum and the sum of squares in double; the deviation is the square root
            // of the mean square less the squared mean, divided by the voxel count and not by the
            // count less one.
            double sum = 0.0, squares = 0.0;
            for (float v : plane) {
                sum += v;
                squares += double(v) * v;
            }
            const double mean = sum / double(voxels);
            const double deviation = std::sqrt(squares / double(voxels) - mean * mean);
            for (float &v : plane)
                v = float((v - mean) * (1.0 / deviation));
        } else if (config->normalization == ML::NormalizationMode::MinMax) {
            // Values are clamped to 40 to 200 and scaled to 0 to 1: 120 becomes 0.5, and 240
            // becomes 1.
            for (float &v : plane)
                v = float((std::clamp(double(v), 40.0, 200.0) - 40.0) / 160.0);
        }
        // This engine is separate from the one inside the predictor below. The scores are a view
        // of this engine's output and must not be overwritten while the predictor runs.
        auto engine = ML::getCppEngineFactory()->create("onnx", *config, model);
        ASSERT_TRUE(engine) << engine.error().message;
        auto scores = (*engine)->run(ML::TensorView{{1, 1, nz, ny, nx}, plane.data()});
        ASSERT_TRUE(scores) << scores.error().message;
        ASSERT_EQ(scores->count(), 3 * voxels);

        auto predictor = MachineLearningModel::fromConfig(*config, model, PredictionOutput::Labels);
        ASSERT_TRUE(predictor) << predictor.error().message;
        // The image takes over mem here, so the reference values had to be read from it before.
        SharedImageSet image(std::move(mem));
        for (int run = 0; run < 2; ++run) {  // the second run reuses the model's buffers
            auto labels = (*predictor)->predict(image);
            ASSERT_TRUE(labels) << labels.error().message;
            const auto *got = static_cast<const uint8_t *>((*labels)->mem(0)->rawPointer());
            std::size_t wrong = 0, firstWrong = voxels;
            std::set<int> seen;
            for (std::size_t i = 0; i < voxels; ++i) {
                // Takes the class with the highest score; because the comparison is strict, a tie
                // stays with the lower class.
                int best = 0;
                for (int k = 1; k < 3; ++k)
                    if (scores->values[k * voxels + i] > scores->values[best * voxels + i])
                        best = k;
                seen.insert(best);
                // The counter goes up only on a mismatch, and its old value is 0 only at the first
                // one, so firstWrong keeps the first bad voxel. One summary then replaces a
                // possible failure per voxel.
                if (got[i] != best && wrong++ == 0)
                    firstWrong = i;
            }
            EXPECT_EQ(wrong, 0u) << "run " << run << ", first at voxel " << firstWrong;
            // Guards the test itself: if the reference had a single class, a constant label image
            // would pass.
            EXPECT_GE(seen.size(), 2u) << "the volume gives only one class";
        }
    }
}

// Sets keys in both block and flow style, so that lists, mappings, numbers and booleans each pass
// through their conversion.
TEST(ModelConfigTest, ReadsEveryKey)
{
    const auto config = ML::ModelConfig::parse(R"(
engine: onnx
model_file: organs.onnx
input_mode: volume
input_channels: 2
normalization: {mode: window, window: 400, level: 40, use_original_values: false}
target_spacing: [1.5, 1.5, 3]
output: sigmoid
labels:
  Prediction: [Liver, Spleen]
acknowledgments:
  Organ model: {Authors: A. Author, Website: "https://example.org", License: MIT}
thresholds: [1, 2]
)");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->engine, "onnx");
    EXPECT_EQ(config->modelFile, "organs.onnx");
    EXPECT_EQ(config->inputMode, ML::InputMode::Volume);
    EXPECT_EQ(config->inputChannels, 2);
    EXPECT_EQ(config->normalization, ML::NormalizationMode::Window);
    EXPECT_EQ(config->window, 400);
    EXPECT_EQ(config->level, 40);
    EXPECT_FALSE(config->useOriginalValues);
    EXPECT_EQ(config->targetSpacing, (std::vector<double>{1.5, 1.5, 3}));
    EXPECT_EQ(config->output, ML::OutputMode::Sigmoid);
    EXPECT_EQ(config->labelNames.at("Prediction"), (std::vector<std::string>{"Liver", "Spleen"}));
    // The credits are kept as properties: the name becomes a block and each entry below it a
    // param.
    const Properties *credit = config->acknowledgments.subProperties("Organ model");
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->param<std::string>("License", ""), "MIT");
    EXPECT_EQ(config->thresholds, (std::vector<double>{1, 2}));
}

// Some of these are stopped by an explicit check, such as the zero in target_spacing; others end
// in an exception, such as the unknown input mode or the unclosed bracket. Callers must see the
// same error code either way.
TEST(ModelConfigTest, RefusesBrokenConfigurations)
{
    for (const char *yaml : {
             "model_file: a.onnx\n",              // no engine
             "engine: onnx\ninput_mode: cube\n",  // unknown mode
             "engine: onnx\ntarget_spacing: [1, 0, 1]\n", "engine: onnx\ninput_channels: 0\n",
             "- a\n- b\n",       // not a mapping
             "engine: [onnx\n",  // not YAML
         }) {
        SCOPED_TRACE(yaml);
        const auto config = ML::ModelConfig::parse(yaml);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().code, Error::Code::FileFormat);
    }
}

TEST(MachineLearningModelTest, OnnxSliceModelLabelsThreeFrames)
{
    Testing::TemporaryDirectory dir;
    // The configuration names the network by its bare file name, so the file is placed in the same
    // directory.
    Testing::writeFileBytes(dir.file("threshold2d.onnx"), readText(kModels + "/threshold2d.onnx"));
    // The configuration has no "output" key, so FromConfig falls back on argmax labels.
    const auto created = MachineLearningModel::createWithStatus(writeConfig(dir, R"(
engine: onnx
model_file: threshold2d.onnx
input_mode: slice
labels: {Prediction: [Soft, Dense]}
)"),
                                                                PredictionOutput::FromConfig);
    ASSERT_TRUE(created.model) << created.reason.value_or("");
    EXPECT_EQ(created.model->engineName(), "onnx");

    const auto image = threeFrameImage(2);
    auto labels = created.model->predict(*image);
    ASSERT_TRUE(labels) << labels.error().message;
    expectThresholdLabels(**labels, 2);
    const auto *names = (*labels)->components().get<LabelDataComponent>();
    ASSERT_NE(names, nullptr);
    // Names are given to labels from 1 upwards: the first in the list belongs to label 1, and
    // label 0 has none in the list.
    EXPECT_EQ(names->labelConfigs().at(1).name, "Soft");
    EXPECT_EQ(names->labelConfigs().at(2).name, "Dense");
    // The labels must carry the spacing set in threeFrameImage, including the 2.0 between slices,
    // or they would not lie on the image.
    EXPECT_EQ((*labels)->mem(0)->descriptor().spacing, Eigen::Vector3d(1.0, 1.0, 2.0));
}

TEST(MachineLearningModelTest, OnnxVolumeModelAndBuiltinThresholdsGiveTheSameLabels)
{
    Testing::TemporaryDirectory dir;
    Testing::writeFileBytes(dir.file("threshold3d.onnx"), readText(kModels + "/threshold3d.onnx"));
    const auto image = threeFrameImage(3);
    // The third configuration leaves out input_mode and so runs slice by slice, which lets the
    // built-in engine be compared in both modes. All three must give the labels of the same
    // hand-made pattern.
    for (const char *yaml : {"engine: onnx\nmodel_file: threshold3d.onnx\ninput_mode: volume\n",
                             "engine: builtin\ninput_mode: volume\nthresholds: [100, 200]\n",
                             "engine: builtin\nthresholds: [100, 200]\n"}) {
        SCOPED_TRACE(yaml);
        const auto created = MachineLearningModel::createWithStatus(writeConfig(dir, yaml),
                                                                    PredictionOutput::Labels);
        ASSERT_TRUE(created.model) << created.reason.value_or("");
        auto labels = created.model->predict(*image);
        ASSERT_TRUE(labels) << labels.error().message;
        expectThresholdLabels(**labels, 3);
    }
}

TEST(MachineLearningModelTest, OneModelRunsImagesOfChangingSizesTypesAndChannels)
{
    // A model keeps its buffers from run to run: every run, larger or smaller than the last,
    // with any element type and more channels than the engine reads, gets its own labels.
    Testing::TemporaryDirectory dir;
    Testing::writeFileBytes(dir.file("threshold2d.onnx"), readText(kModels + "/threshold2d.onnx"));
    Testing::writeFileBytes(dir.file("threshold3d.onnx"), readText(kModels + "/threshold3d.onnx"));
    struct Run
    {
        int slices;
        PixelType type;
    };
    // The number of slices goes up and down, and the element type changes with each run, so
    // buffers must both grow and be used only in part.
    const Run runs[] = {{2, PixelType::Int16}, {5, PixelType::UInt8},  {1, PixelType::Float},
                        {3, PixelType::Half},  {4, PixelType::UInt16}, {2, PixelType::Double},
                        {6, PixelType::Int32}};
    for (const char *yaml : {"engine: onnx\nmodel_file: threshold2d.onnx\ninput_mode: slice\n",
                             "engine: onnx\nmodel_file: threshold3d.onnx\ninput_mode: volume\n",
                             "engine: builtin\ninput_mode: slice\nthresholds: [100, 200]\n"
                             "input_channels: 2\n",
                             "engine: builtin\ninput_mode: volume\nthresholds: [100, 200]\n"
                             "input_channels: 3\n"}) {
        SCOPED_TRACE(yaml);
        // Created once, outside the inner loop: a new model per run would start with fresh buffers
        // and the reuse would go untested.
        const auto created = MachineLearningModel::createWithStatus(writeConfig(dir, yaml),
                                                                    PredictionOutput::Labels);
        ASSERT_TRUE(created.model) << created.reason.value_or("");
        // The image gets as many channels as the model asks for, so the built-in configurations
        // run with 2 and 3 channels, while the labels must still follow channel 0.
        const int channels = created.model->config().inputChannels;
        for (const Run &run : runs) {
            SCOPED_TRACE(std::to_string(run.slices) + " slices, type "
                         + std::to_string(int(run.type)));
            auto labels = created.model->predict(*threeFrameImage(run.slices, run.type, channels));
            ASSERT_TRUE(labels) << labels.error().message;
            expectThresholdLabels(**labels, run.slices);
        }
    }
}

// The model name in the configuration is itself a repository key here, so both lookups are
// answered from memory and no file is written.
TEST(MachineLearningModelTest, CreateResolvesConfigurationAndModelThroughRepositories)
{
    const MapRepository repository({{"organs.yaml", "engine: onnx\nmodel_file: organs.onnx\n"},
                                    {"organs.onnx", readText(kModels + "/threshold2d.onnx")}});
    auto model = MachineLearningModel::create("organs.yaml", PredictionOutput::FromConfig);
    ASSERT_NE(model, nullptr);
    auto labels = model->predict(*threeFrameImage(1));
    ASSERT_TRUE(labels) << labels.error().message;
    expectThresholdLabels(**labels, 1);

    // create reports a failure only as a null pointer; createWithStatus also gives a reason.
    EXPECT_EQ(MachineLearningModel::create("missing.yaml", PredictionOutput::FromConfig), nullptr);
}

TEST(MachineLearningModelTest, NormalisationModesFeedTheEngine)
{
    // The rows hold 50, 150 and 250; the builtin thresholds are in normalised units, so every
    // row would be 2 if the values reached the engine unchanged.
    struct Case
    {
        const char *normalization;
        const char *thresholds;
    };
    // The window covers level - window / 2 to level + window / 2: 200 around 150 is 50 to 250, and
    // 100 around 150 is 100 to 200, so 50 and 250 are clamped to 0 and 1. For zscore the mean is
    // 150 and the deviation about 81.6, so 50 becomes -100 / 81.6 = -1.22.
    const Case cases[] = {
        {"{mode: none}", "[100, 200]"},
        {"{mode: minmax, min: 0, max: 300}", "[0.3, 0.7]"},         // 0.17, 0.5, 0.83
        {"{mode: window, window: 200, level: 150}", "[0.3, 0.7]"},  // 0, 0.5, 1
        {"{mode: window, window: 100, level: 150}", "[0.3, 0.7]"},  // clamped: 0, 0.5, 1
        {"{mode: zscore}", "[-0.5, 0.5]"},                          // -1.22, 0, 1.22
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.normalization);
        auto config
            = ML::ModelConfig::parse(std::string("engine: builtin\nnormalization: ")
                                     + c.normalization + "\nthresholds: " + c.thresholds + "\n");
        ASSERT_TRUE(config) << config.error().message;
        // The built-in engine works from the thresholds in the configuration, so no model bytes
        // are passed.
        auto model = MachineLearningModel::fromConfig(*config, {}, PredictionOutput::Labels);
        ASSERT_TRUE(model);
        auto labels = (*model)->predict(*threeFrameImage(1));
        ASSERT_TRUE(labels);
        // In frame 0 the rows fall below, between and above the thresholds, so the expected label
        // equals the row number.
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ((*labels)->mem(0)->valueAt(0, y, 0), y) << "row " << y;
    }
}

TEST(MachineLearningModelTest, TargetSpacingResamplesInAndLabelsComeBackOnTheImageGrid)
{
    // 8 x 8 x 4 voxels of 1 mm, left half 50, right half 250; the model works at 2 mm.
    ImageDescriptor d(PixelType::Int16, 8, 8, 4);
    auto mem = MemImage::create(d);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                mem->setValueAt(x, y, z, 0, x < 4 ? 50 : 250);
    SharedImageSet image(std::move(mem));
    auto config = ML::ModelConfig::parse(
        "engine: builtin\nthresholds: [100, 200]\ntarget_spacing: [2, 2, 2]\n");
    ASSERT_TRUE(config);
    auto model = MachineLearningModel::fromConfig(*config, {}, PredictionOutput::FromConfig);
    ASSERT_TRUE(model);
    auto labels = (*model)->predict(image);
    ASSERT_TRUE(labels) << labels.error().message;
    const MemImage *out = (*labels)->mem(0);
    // At 2 mm the volume is only 4 x 4 x 2 voxels; the sizes show that the labels were brought
    // back to the grid of the image.
    ASSERT_EQ(out->descriptor().width, 8);
    ASSERT_EQ(out->descriptor().slices, 4);
    // Both voxels lie at the outer columns, away from the step at x = 4, where resampling can mix
    // 50 and 250 into a value of the middle class.
    EXPECT_EQ(out->valueAt(0, 3, 1), 0);
    EXPECT_EQ(out->valueAt(7, 3, 1), 2);
}

TEST(MachineLearningModelTest, SigmoidOutputAndProbabilities)
{
    Testing::TemporaryDirectory dir;
    Testing::writeFileBytes(dir.file("threshold2d.onnx"), readText(kModels + "/threshold2d.onnx"));
    const std::string path
        = writeConfig(dir, "engine: onnx\nmodel_file: threshold2d.onnx\noutput: sigmoid\n");

    // Sigmoid: channel k is label k + 1 where its probability is the largest and >= 0.5. The
    // scores for 50, 150, 250 are (0, -50, -200), (0, 50, 0), (0, 150, 200).
    auto labels = MachineLearningModel::createWithStatus(path, PredictionOutput::FromConfig)
                      .model->predict(*threeFrameImage(1));
    ASSERT_TRUE(labels);
    // The probability is exactly at the limit, so this row is labelled only because the comparison
    // includes 0.5.
    EXPECT_EQ((*labels)->mem(0)->valueAt(0, 0, 0), 1);  // sigmoid(0) = 0.5 on channel 0
    EXPECT_EQ((*labels)->mem(0)->valueAt(0, 1, 0), 2);
    // sigmoid(150) and sigmoid(200) both round to 1 in floating point. Picking the largest rounded
    // probability with ties going to the first channel would give 2 here, not 3.
    EXPECT_EQ((*labels)->mem(0)->valueAt(0, 2, 0), 3);

    // The same configuration file is used again; the requested output alone switches from labels
    // to probabilities.
    auto probabilities
        = MachineLearningModel::createWithStatus(path, PredictionOutput::Probabilities)
              .model->predict(*threeFrameImage(1));
    ASSERT_TRUE(probabilities);
    const MemImage *p = (*probabilities)->mem(0);
    EXPECT_EQ(p->descriptor().pixelType, PixelType::Float);
    // There is one channel per class, in place of the single label per voxel.
    EXPECT_EQ(p->descriptor().channels, 3);
    // Row 1 holds 150 with the scores (0, 50, 0): channel 1 is sigmoid(50), practically 1, and
    // channel 0 is sigmoid(0) = 0.5.
    EXPECT_NEAR(p->valueAt(0, 1, 0, 1), 1.0, 1e-6);
    EXPECT_NEAR(p->valueAt(0, 1, 0, 0), 0.5, 1e-6);
}

TEST(MachineLearningModelTest, FailuresAreReportedNotDressedAsLabels)
{
    Testing::TemporaryDirectory dir;
    // This file exists but is no network, so the failure comes from reading the model; the next
    // case fails earlier, because the file is not there.
    Testing::writeFileBytes(dir.file("broken.onnx"), "not a network");
    auto broken = MachineLearningModel::createWithStatus(
        writeConfig(dir, "engine: onnx\nmodel_file: broken.onnx\n"), PredictionOutput::Labels);
    EXPECT_EQ(broken.model, nullptr);
    EXPECT_TRUE(broken.reason);

    auto missing = MachineLearningModel::createWithStatus(
        writeConfig(dir, "engine: onnx\nmodel_file: gone.onnx\n"), PredictionOutput::Labels);
    EXPECT_EQ(missing.model, nullptr);
    EXPECT_EQ(missing.reason, "Model file 'gone.onnx' was not found");

    // The model is created without complaint, since the channel count can be compared only once
    // predict sees an image.
    auto config = ML::ModelConfig::parse("engine: builtin\nthresholds: [1]\ninput_channels: 3\n");
    auto model = MachineLearningModel::fromConfig(*config, {}, PredictionOutput::Labels);
    ASSERT_TRUE(model);
    auto labels = (*model)->predict(*threeFrameImage(1));
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error().message, "The image has 1 channels; the model needs 3");

    Progress progress;
    (*model)->setProgress(&progress);
    // An image set without frames must give an error too, and not an empty set of labels, even
    // with a progress object attached.
    EXPECT_FALSE((*model)->predict(SharedImageSet()));
}
