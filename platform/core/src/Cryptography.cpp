#include <Quarvex/Core/Cryptography.h>

#include <sodium.h>

#include <cstdlib>

namespace Quarvex::Cryptography::MonoCypher {

namespace {

void initialiseSodium()
{
    // sodium_init is thread-safe and cheap after the first call; it fails only when the system
    // offers no randomness, and then nothing here can be trusted.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
}

ByteBuffer seal(ByteBufferView plain, const Key &key, const unsigned char *nonce)
{
    ByteBuffer sealed(kNonceBytes + plain.size() + kTagBytes);
    std::copy(nonce, nonce + kNonceBytes, sealed.begin());
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &written, plain.data(),
                                               plain.size(), nullptr, 0, nullptr, nonce,
                                               key.data());
    sealed.resize(kNonceBytes + std::size_t(written));
    return sealed;
}

}  // namespace

ByteBuffer encrypt(ByteBufferView plain, const Key &key)
{
    initialiseSodium();
    unsigned char nonce[kNonceBytes];
    randombytes_buf(nonce, sizeof nonce);
    return seal(plain, key, nonce);
}

ByteBuffer encryptDeterministic(ByteBufferView plain, const Key &key)
{
    initialiseSodium();
    static_assert(kNonceBytes >= crypto_generichash_BYTES_MIN
                  && kNonceBytes <= crypto_generichash_BYTES_MAX);
    unsigned char nonce[kNonceBytes];
    crypto_generichash(nonce, sizeof nonce, plain.data(), plain.size(), key.data(), key.size());
    return seal(plain, key, nonce);
}

std::optional<ByteBuffer> decrypt(ByteBufferView sealed, const Key &key)
{
    initialiseSodium();
    if (sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    ByteBuffer plain(sealed.size() - kNonceBytes - kTagBytes);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), &written, nullptr, sealed.data() + kNonceBytes,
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
