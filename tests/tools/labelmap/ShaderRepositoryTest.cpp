/*
 * Checks that shader texts are kept encrypted in named repositories and decrypted when asked for.
 * One test compares the library's own shader with its source file; the other seals a short text
 * itself and opens it with the right key and with a different one.
 */
#include "tools/labelmap/TessmarkShaders.h"

#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

using namespace Quarvex;

namespace {

std::string shaderFile()
{
    // Binary mode keeps line endings as stored, so the comparison is byte for byte.
    std::ifstream file(DEFORMATION_SHADER_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ShaderRepositoryTest, TheLibraryServesTheDeformationShaderByItsExactName)
{
    Testing::LogCapture log;
    const auto text = Resource::query(kInteractiveDeformationShader);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), shaderFile());
    EXPECT_TRUE(Resource::contains("InteractiveDeformation.gl"));
    EXPECT_FALSE(Resource::contains("interactivedeformation.gl"));
    EXPECT_FALSE(Resource::contains(""));
    EXPECT_FALSE(Resource::query("InteractiveDeformation.GL"));
    // Asking for an unknown name is an ordinary miss and logs no error.
    EXPECT_TRUE(log.entries().empty());
}

TEST(ShaderRepositoryTest, TextsAreStoredSealedAndOpenedAnewOnEveryQuery)
{
    Cryptography::MonoCypher::Key key{};
    key[0] = 1;
    Cryptography::MonoCypher::Key other = key;
    // The keys differ in the last byte only, so that byte must count as well.
    other[31] = 9;
    // Sealed in two chunks, which the repository joins before opening.
    const ByteBuffer sealed = Cryptography::MonoCypher::encrypt("void main() {}", key);
    const ByteBufferView whole(sealed);
    // The chunks are views into sealed, which must outlive the queries below.
    const detail::ShaderChunks chunks{whole.subView(0, 10), whole.subView(10)};
    const std::string plainText = "void main() {}";
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plainText.begin(), plainText.end()),
              sealed.end());

    const auto repository = detail::makeShaderRepository("Sample", {{"a.gl", chunks}}, key);
    EXPECT_EQ(repository->name(), "Sample");
    for (int round = 0; round < 2; ++round) {
        const auto text = repository->query("a.gl");
        ASSERT_TRUE(text);
        EXPECT_EQ(std::string(text->begin(), text->end()), plainText);
    }

    Testing::LogCapture log;
    EXPECT_FALSE(repository->query("b.gl"));
    EXPECT_TRUE(log.entries().empty());
    const auto wrongKey
        = detail::makeShaderRepository("TessmarkShaders", {{"a.gl", chunks}}, other);
    // A failed decryption gives no text, and unlike a missing name it is logged as an error.
    EXPECT_FALSE(wrongKey->query("a.gl"));
    EXPECT_TRUE(log.contains(Log::Error, "Core.Resource.Repository",
                             "Error during decryption of resource a.gl from repository "
                             "TessmarkShaders"));
}

}  // namespace
