/*
 * Tests sealing and opening of byte buffers under a key, the parsing of hex keys, and the lookup
 * of named resources. The cipher tests build keys with keyOf and turn optional results into
 * strings with text, so that a failed decryption shows up as a readable mismatch. The resource
 * test registers in-memory repositories with the shared Resource registry and takes them out again
 * before they go out of scope.
 */
#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Resource.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Quarvex;
namespace Cipher = Cryptography::MonoCypher;

namespace {

// Fills the key with consecutive bytes, so keyOf(1) and keyOf(2) differ in each position and
// keyOf(0) starts 00 01 02.
Cipher::Key keyOf(unsigned char first)
{
    Cipher::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(first + i);
    return key;
}

// The marker for a missing value keeps a failed decryption apart from one that yields an empty
// text.
std::string text(const std::optional<ByteBuffer> &bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(CryptographyTest, SealedTextOpensOnlyUnderItsKeyAndUnaltered)
{
    const std::string plain = "void main() { qvx_out = vec4(1.0); }";
    for (const bool deterministic : {false, true}) {
        SCOPED_TRACE(deterministic ? "deterministic nonce" : "random nonce");
        const ByteBuffer sealed = deterministic ? Cipher::encryptDeterministic(plain, keyOf(1))
                                                : Cipher::encrypt(plain, keyOf(1));
        // Sealing adds a fixed overhead of nonce and tag and does not pad the text.
        EXPECT_EQ(sealed.size(), plain.size() + Cipher::kNonceBytes + Cipher::kTagBytes);
        EXPECT_EQ(text(Cipher::decrypt(sealed, keyOf(1))), plain);
        EXPECT_FALSE(Cipher::decrypt(sealed, keyOf(2)));

        ByteBuffer altered = sealed;
        // Flipping a single bit past the first kNonceBytes bytes must be enough to make decryption
        // fail.
        altered[Cipher::kNonceBytes + 3] ^= 0x01;
        EXPECT_FALSE(Cipher::decrypt(altered, keyOf(1)));
        // A buffer cut to its first 39 bytes must give no value, not a partial text.
        EXPECT_FALSE(Cipher::decrypt(ByteBufferView(sealed).subView(0, 39), keyOf(1)));
    }
    EXPECT_EQ(text(Cipher::decrypt(Cipher::encrypt("", keyOf(1)), keyOf(1))), "");
}

TEST(CryptographyTest, DeterministicSealingRepeatsOnlyForTheSameInput)
{
    EXPECT_EQ(Cipher::encryptDeterministic("abc", keyOf(1)),
              Cipher::encryptDeterministic("abc", keyOf(1)));
    // Changing either the text or the key must change the sealed bytes.
    EXPECT_NE(Cipher::encryptDeterministic("abc", keyOf(1)),
              Cipher::encryptDeterministic("abd", keyOf(1)));
    EXPECT_NE(Cipher::encryptDeterministic("abc", keyOf(1)),
              Cipher::encryptDeterministic("abc", keyOf(2)));
    // The random variant must differ even for equal text and key, which is what sets it apart from
    // the deterministic one.
    EXPECT_NE(Cipher::encrypt("abc", keyOf(1)), Cipher::encrypt("abc", keyOf(1)));
}

TEST(CryptographyTest, KeyFromHexTakesExactlySixtyFourDigits)
{
    // Mixes lower and upper case hex letters, as both must be read. The bytes run from 00 to 1F,
    // which is what keyOf(0) builds.
    const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
    ASSERT_TRUE(Cipher::keyFromHex(digits));
    EXPECT_EQ(*Cipher::keyFromHex(digits), keyOf(0));
    // Lengths 63 and 65 fail, and so does a text of the right length whose last character is no
    // hex digit.
    EXPECT_FALSE(Cipher::keyFromHex(digits.substr(1)));
    EXPECT_FALSE(Cipher::keyFromHex(digits + "0"));
    EXPECT_FALSE(Cipher::keyFromHex(std::string(63, '0') + "g"));
    EXPECT_FALSE(Cipher::keyFromHex(""));
}

// The transparent comparator std::less<> lets find take a string_view without building a
// std::string for the lookup.
class MapRepository final : public Resource::Repository
{
public:
    MapRepository(std::string name, std::map<std::string, std::string, std::less<>> entries)
        : m_name(std::move(name))
        , m_entries(std::move(entries))
    {
    }
    std::string name() const override { return m_name; }
    bool contains(const std::string_view &name) const override
    {
        return m_entries.find(name) != m_entries.end();
    }
    std::optional<ByteBuffer> query(const std::string_view &name) const override
    {
        const auto it = m_entries.find(name);
        if (it == m_entries.end())
            return std::nullopt;
        return ByteBuffer(it->second.begin(), it->second.end());
    }

private:
    std::string m_name;
    std::map<std::string, std::string, std::less<>> m_entries;
};

TEST(ResourceTest, QueriesGoToTheFirstRegisteredRepositoryThatHasTheName)
{
    MapRepository first("first", {{"a.gl", "first a"}});
    MapRepository second("second", {{"a.gl", "second a"}, {"b.gl", "second b"}});
    Resource::addRepository(&first);
    Resource::addRepository(&second);
    // Adding the same repository twice must have no effect. Otherwise the single removal below
    // would leave one entry behind, and "a.gl" would still come from first.
    Resource::addRepository(&first);

    EXPECT_EQ(text(Resource::query("a.gl")), "first a");
    EXPECT_EQ(text(Resource::query("b.gl")), "second b");
    // Names are matched with their case.
    EXPECT_FALSE(Resource::query("A.gl"));
    EXPECT_FALSE(Resource::contains("c.gl"));

    Resource::removeRepository(&first);
    EXPECT_EQ(text(Resource::query("a.gl")), "second a");
    // The registry is shared and was given the addresses of locals, so both must be removed before
    // the test returns.
    Resource::removeRepository(&second);
    EXPECT_FALSE(Resource::contains("a.gl"));
}

}  // namespace
