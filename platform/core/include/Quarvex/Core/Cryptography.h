#pragma once

#include <Quarvex/Core/ByteBuffer.h>

#include <array>
#include <optional>
#include <string_view>

namespace Quarvex::Cryptography {

/// Authenticated symmetric cipher (XChaCha20-Poly1305). A sealed buffer is
/// nonce (24 bytes) ‖ ciphertext ‖ tag (16 bytes). Thread-safe.
namespace MonoCypher {

using Key = std::array<unsigned char, 32>;

constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kTagBytes = 16;

/// Seals `plain` under `key` with a fresh random nonce.
ByteBuffer encrypt(ByteBufferView plain, const Key &key);
/// Seals `plain` with a nonce derived from key and content, so the same input always gives the
/// same bytes (reproducible builds). A nonce repeats only for an identical message.
ByteBuffer encryptDeterministic(ByteBufferView plain, const Key &key);
/// The plain bytes, or nothing when the buffer is too short, was sealed under another key or
/// was altered.
std::optional<ByteBuffer> decrypt(ByteBufferView sealed, const Key &key);

/// A key written as 64 hexadecimal digits (either case); nothing for any other text.
std::optional<Key> keyFromHex(std::string_view hex);

}  // namespace MonoCypher
}  // namespace Quarvex::Cryptography
