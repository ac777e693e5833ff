#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/ByteSize.h>
#include <Quarvex/Core/Container.h>
#include <Quarvex/Core/Platform.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quarvex::ByteBuffer;
using Quarvex::ByteBufferView;
using Quarvex::ByteSize;
namespace Platform = Quarvex::Platform;

namespace {

TEST(ValueTypesTest, ByteSizeUnitsAndText)
{
    EXPECT_EQ(ByteSize::fromKB(1).bytes(), 1024u);
    EXPECT_EQ(ByteSize::fromMB(500).bytes(), 500u * 1024 * 1024);
    EXPECT_EQ(ByteSize::fromGB(2).numMB(), 2048u);
    EXPECT_EQ(ByteSize::fromMB(1.5).numMB(), 1u);
    EXPECT_EQ(ByteSize::fromKB(-3).bytes(), 0u);

    struct Case
    {
        uint64_t bytes;
        const char *text;
    };
    const Case cases[] = {{0, "0 B"},
                          {1023, "1023 B"},
                          {1024, "1 KB"},
                          {1536, "1.5 KB"},
                          {1024 * 1024 * 3 / 2, "1.5 MB"},
                          {1024 * 1024 - 1, "1 MB"},
                          {uint64_t(5) << 40, "5 TB"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteSize(c.bytes).toString(), c.text);
    }

    const ByteSize small(10);
    const ByteSize large(30);
    EXPECT_EQ((small + large).bytes(), 40u);
    EXPECT_EQ((small - large).bytes(), 0u) << "saturates instead of wrapping";
    EXPECT_EQ((ByteSize(UINT64_MAX) + small).bytes(), UINT64_MAX);
    EXPECT_TRUE(small < large && large >= small && small != large);
}

TEST(ValueTypesTest, ByteBufferViewSubViews)
{
    const ByteBuffer buffer = {'a', 'b', 'c', 'd'};
    const ByteBufferView view(buffer);
    EXPECT_EQ(view.subView(1, 2).toStringView(), "bc");
    EXPECT_EQ(view.subView(2).toStringView(), "cd");
    EXPECT_EQ(view.subView(3, 100).toStringView(), "d");
    EXPECT_TRUE(view.subView(9).empty());
    EXPECT_EQ(ByteBufferView(std::string("xyz")).size(), 3u);
    EXPECT_EQ(ByteBufferView("xyz").toStringView(), "xyz");
}

TEST(ValueTypesTest, EnvironmentVariables)
{
    ASSERT_TRUE(Platform::setEnvironmentVariable("QVX_TEST_VARIABLE", "value"));
    EXPECT_EQ(Platform::getEnvironmentVariable("QVX_TEST_VARIABLE", "default"), "value");
    ASSERT_TRUE(Platform::setEnvironmentVariable("QVX_TEST_VARIABLE", ""));
    EXPECT_EQ(Platform::getEnvironmentVariable("QVX_TEST_VARIABLE", "default"), "");
    ::unsetenv("QVX_TEST_VARIABLE");
    EXPECT_EQ(Platform::getEnvironmentVariable("QVX_TEST_VARIABLE", "default"), "default");
    EXPECT_FALSE(Platform::setEnvironmentVariable("A=B", "x"));
    EXPECT_FALSE(Platform::setEnvironmentVariable("", "x"));
}

TEST(ValueTypesTest, DynamicLibLoadsSymbolsAndReportsErrors)
{
    Platform::DynamicLib math("libm.so.6");
    const auto cosine = math.loadSymbol<double(double)>("cos");
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_THROW(math.loadSymbol<void (*)()>("no_such_symbol_here"), std::runtime_error);
    math.release();
    EXPECT_THROW(math.loadSymbolAddress("cos"), std::runtime_error);

    try {
        Platform::DynamicLib missing("/nonexistent/libnothing.so");
        FAIL() << "opening a missing library must throw";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("libnothing.so"), std::string::npos)
            << error.what();
    }
}

TEST(ValueTypesTest, FindIfMember)
{
    struct Item
    {
        int id;
        std::string name;
        const std::string &label() const { return name; }
    };
    const std::vector<Item> items = {{1, "a"}, {2, "b"}, {3, "b"}};
    EXPECT_EQ(Quarvex::Container::findIfMember(items, &Item::name, "b")->id, 2);
    EXPECT_EQ(Quarvex::Container::findIfMember(items, &Item::id, 9), items.end());
    EXPECT_EQ(Quarvex::Container::findIfMember(items, &Item::label, std::string("a"))->id, 1);

    std::vector<std::unique_ptr<Item>> owned;
    owned.push_back(std::make_unique<Item>(Item{7, "x"}));
    EXPECT_EQ((*Quarvex::Container::findIfMember(owned, &Item::id, 7))->name, "x");
}

}  // namespace
