// The shader repository as built with a key other than the library's default.
#include "tools/labelmap/TessmarkShaders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ShaderKeyTest, ABuildWithAnotherKeyOpensItsOwnSealedShader)
{
    std::ifstream file(DEFORMATION_SHADER_FILE, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    ASSERT_FALSE(expected.empty());
    const auto text = Quarvex::Resource::query(Quarvex::kInteractiveDeformationShader);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), expected);
}

}  // namespace
