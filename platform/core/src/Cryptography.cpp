// libsodium is opened when the first text is sealed or opened, not when the application starts:
// `--version` and a start-up that reads no sealed resource never load it. Only the constants of
// its header are used at compile time; the functions come from the library opened on first use.
#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/RequiredLibrary.h>

#include <sodium.h>

#include <cstdlib>

namespace Quarvex::Cryptography::MonoCypher {

namespace {

struct SodiumApi
{
    decltype(&::sodium_init) init = nullptr;
    decltype(&::randombytes_buf) randomBytes = nullptr;
    decltype(&::crypto_generichash) genericHash = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_encrypt) encrypt = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_decrypt) decrypt = nullptr;
};

/// How the messages name the library.
constexpr const char *kName = "libsodium";

/// The library, opened and initialised once on first use (thread-safe). A missing libsodium is a
/// broken installation: it is reported and the process stops, as a failed load at start-up
/// would. sodium_init fails only when the system offers no randomness, and then nothing here can
/// be trusted.
const SodiumApi &sodium()
{
    static const SodiumApi api = [] {
        void *library = RequiredLibrary::open("libsodium.so.23", kName);
        SodiumApi a;
        RequiredLibrary::bind(library, a.init, "sodium_init", kName);
        RequiredLibrary::bind(library, a.randomBytes, "randombytes_buf", kName);
        RequiredLibrary::bind(library, a.genericHash, "crypto_generichash", kName);
        RequiredLibrary::bind(library, a.encrypt, "crypto_aead_xchacha20poly1305_ietf_encrypt",
                              kName);
        RequiredLibrary::bind(library, a.decrypt, "crypto_aead_xchacha20poly1305_ietf_decrypt",
                              kName);
        if (a.init() < 0)
            std::abort();
        return a;
    }();
    return api;
}

ByteBuffer seal(ByteBufferView plain, const Key &key, const unsigned char *nonce)
{
    ByteBuffer sealed(kNonceBytes + plain.size() + kTagBytes);
    std::copy(nonce, nonce + kNonceBytes, sealed.begin());
    unsigned long long written = 0;
    sodium().encrypt(sealed.data() + kNonceBytes, &written, plain.data(), plain.size(), nullptr, 0,
                     nullptr, nonce, key.data());
    sealed.resize(kNonceBytes + std::size_t(written));
    return sealed;
}

}  // namespace

ByteBuffer encrypt(ByteBufferView plain, const Key &key)
{
    unsigned char nonce[kNonceBytes];
    sodium().randomBytes(nonce, sizeof nonce);
    return seal(plain, key, nonce);
}

ByteBuffer encryptDeterministic(ByteBufferView plain, const Key &key)
{
    static_assert(kNonceBytes >= crypto_generichash_BYTES_MIN
                  && kNonceBytes <= crypto_generichash_BYTES_MAX);
    unsigned char nonce[kNonceBytes];
    sodium().genericHash(nonce, sizeof nonce, plain.data(), plain.size(), key.data(), key.size());
    return seal(plain, key, nonce);
}

std::optional<ByteBuffer> decrypt(ByteBufferView sealed, const Key &key)
{
    if (sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    ByteBuffer plain(sealed.size() - kNonceBytes - kTagBytes);
    unsigned long long written = 0;
    if (sodium().decrypt(plain.data(), &written, nullptr, sealed.data() + kNonceBytes,
                         sealed.size() - kNonceBytes, nullptr, 0, sealed.data(), key.data())
        != 0)
        return std::nullopt;
    plain.resize(std::size_t(written));
    return plain;
}

std::optional<Key> keyFromHex(std::string_view hex)
{
    if (hex.size() != 2 * std::tuple_size<Key>::value)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

}  // namespace Quarvex::Cryptography::MonoCypher
