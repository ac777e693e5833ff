/*
 * Tests registration, creation and lookup through the process-wide registry, and the text helpers
 * beside it. The fixture registers a factory "Test" that offers FakeLoader twice, once as a plain
 * algorithm with a default value and once as an IO algorithm without defaults. FakeLoader writes
 * its parameter into a pixel, so the tests can read from the output which configuration reached
 * the object.
 */
#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

/// A loader that yields one 1×1 image per run; a writer for exactly one image set.
class FakeLoader : public IoAlgorithm
{
public:
    using IoAlgorithm::IoAlgorithm;
    // Becomes the pixel value in compute(), which makes the applied configuration visible in the
    // output.
    Parameter<int> value{"value", 0, this};

    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        // Zero or one data object is accepted, so the same class passes as loader for an empty
        // list and as writer for one set.
        if (data.size() > 1)
            return false;
        // A null `out` is a pure compatibility test and must not allocate, because nobody would
        // take the object.
        if (out)
            *out = new FakeLoader(data);
        return true;
    }
    void compute() override
    {
        auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1, 1));
        mem->fill(uint8_t(value.value()));
        m_output.add(std::make_unique<SharedImageSet>(std::move(mem)));
        setStatus(Success);
    }
    std::vector<std::string> supportedFileExtensions() const override { return {"fake"}; }
};

// Registers the factory before a test and removes it afterwards. The registry outlives the single
// test, so a factory left behind would make the next SetUp() fail on the duplicate name.
class FactoryRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto factory = std::make_unique<AlgorithmFactory>("Test");
        Properties defaults;
        defaults.setParam("value", 5);
        // Flag 1 is Hidden; creating "Test.Plain" below shows that it does not prevent creation.
        factory->registerAlgorithm<FakeLoader>("Plain", "Tools;Plain", 1, defaults);
        factory->registerIoAlgorithm<FakeLoader>("FakeIo", "Fake File");
        ASSERT_NE(FactoryRegistry::get().registerFactory(std::move(factory)), nullptr);
    }
    void TearDown() override { FactoryRegistry::get().unregisterFactory("Test"); }
};

TEST_F(FactoryRegistryTest, CreatesByIdWithFactoryInfoAndDefaults)
{
    auto algorithm = FactoryRegistry::get().instantiateAlgorithm("Test.Plain", {});
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->factoryInfo().id, "Test.Plain");
    EXPECT_EQ(algorithm->factoryInfo().name, "Tools;Plain");
    EXPECT_EQ(algorithm->status(), Algorithm::Running);
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), Algorithm::Success);
    auto output = algorithm->takeOutput();
    ASSERT_EQ(output.size(), 1);
    // The 5 comes from the descriptor's defaults: instantiateAlgorithm() configures `value` from 0
    // to 5, and compute() fills the pixel with it.
    EXPECT_EQ(output.extractFirstImage()->mem(0)->valueAt(0, 0, 0), 5.0);
    // The first takeOutput() moved the list out, so nothing is left for a second call.
    EXPECT_TRUE(algorithm->takeOutput().empty());

    // The prefix finds factory "Test", but no descriptor has this full id, so the result is null.
    EXPECT_EQ(FactoryRegistry::get().instantiateIoAlgorithm("Test.Nothing", {}), nullptr);
    EXPECT_EQ(FactoryRegistry::get().algorithmIdByName("Plain", true), "Test.Plain");
    EXPECT_EQ(FactoryRegistry::get().algorithmIdByName("Tools;Plain"), "Test.Plain");
}

TEST_F(FactoryRegistryTest, LoadersAreTheIoDescriptorsOfAnEmptyList)
{
    std::vector<std::string> ids;
    for (const auto &d : FactoryRegistry::get().compatibleIoDescriptors({}))
        ids.push_back(d.first);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Test.FakeIo"), ids.end());
    // FakeLoader accepts an empty list under both ids; "Test.Plain" is missing because it was not
    // registered as IO.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "Test.Plain"), ids.end());

    SharedImageSet a, b;
    // Two sets exceed the limit of one in createCompatible(), while a single set makes a writer.
    EXPECT_EQ(FactoryRegistry::get().instantiateIoAlgorithm("Test.FakeIo", {&a, &b}), nullptr);
    EXPECT_NE(FactoryRegistry::get().instantiateIoAlgorithm("Test.FakeIo", {&a}), nullptr);
}

TEST_F(FactoryRegistryTest, DuplicatesAreRefusedAndMissingFactoriesGiveNull)
{
    Testing::LogCapture log;
    // SetUp() has just appended "Test", so it is the last factory in registry order.
    AlgorithmFactory *factory = FactoryRegistry::get().getAlgorithmFactories().back();
    EXPECT_FALSE(factory->registerIoAlgorithm<FakeLoader>("FakeIo", "Other"));
    // The message carries the short id as passed in, not "Test.FakeIo".
    EXPECT_TRUE(
        log.contains(Log::Warning, "AlgorithmFactory", "Algorithm already registered: FakeIo"));
    EXPECT_EQ(FactoryRegistry::get().registerFactory(std::make_unique<AlgorithmFactory>("Test")),
              nullptr);

    // This destroys the factory, so the `factory` pointer above must not be used from here on.
    ASSERT_TRUE(FactoryRegistry::get().unregisterFactory("Test"));
    EXPECT_EQ(FactoryRegistry::get().instantiateAlgorithm("Test.Plain", {}), nullptr);
    SetUp();
}

TEST_F(FactoryRegistryTest, LoaderFromLastDataSource)
{
    SharedImageSet set;
    // A new set has no recorded source yet, which gives null instead of a loader.
    EXPECT_EQ(IoAlgorithm::createFromLastDataSource(set), nullptr);
    DataSourceComponent::DataSourceInfo source;
    // No such file is needed, since FakeLoader::compute() never reads its location.
    source.filename = "/data/a.fake";
    source.ioAlgorithmName = "Test.FakeIo";
    source.config.setParam("value", 9);
    set.components().getOrCreate<DataSourceComponent>()->addSource(source);
    auto loader = IoAlgorithm::createFromLastDataSource(set);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->location(), "/data/a.fake");
    loader->compute();
    // "Test.FakeIo" has no default properties, so the 9 can only come from the configuration
    // stored in the source entry.
    EXPECT_EQ(loader->takeOutput().extractFirstImage()->mem(0)->valueAt(0, 0, 0), 9.0);
}

TEST(AlgorithmUtilsTest, ParseAlgorithmName)
{
    struct Case
    {
        const char *text;
        const char *name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"Segmentation;Brush", "Segmentation;Brush", {}},
        {"  Resample ( 2, linear ) ", "Resample", {"2", "linear"}},
        {"Crop()", "Crop", {}},
        {"Broken(1", "Broken(1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The old entry shows that a complete argument list replaces previous contents: "Crop()"
        // has to leave the vector empty.
        std::vector<std::string> arguments{"stale"};
        EXPECT_EQ(AlgorithmUtils::parseAlgorithmName(c.text, &arguments), c.name);
        // Texts without a ')' take the early return and keep "stale", so their arguments are not
        // compared.
        if (std::string(c.text).find(')') != std::string::npos) {
            EXPECT_EQ(arguments, c.arguments);
        }
    }
    EXPECT_EQ(AlgorithmUtils::splitCategory("A;B"),
              std::make_pair(std::string("A"), std::string("B")));
}

}  // namespace
}  // namespace Quarvex
