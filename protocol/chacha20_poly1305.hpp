#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx_remote_protocol {

inline constexpr std::size_t kAeadTagSize = 16;
using AeadNonce = std::array<std::uint8_t, 12>;

// RFC 8439 AEAD. `out` receives the ciphertext followed by the tag (plaintext size + 16 bytes).
bool chacha20_poly1305_seal(std::span<const std::uint8_t, 32> key, const AeadNonce& nonce,
                            std::string_view aad, std::span<const std::uint8_t> plaintext,
                            std::span<std::uint8_t> out);
// `sealed` is ciphertext followed by the tag; `out` receives sealed size - 16 bytes. False when the
// tag does not verify (out then holds no usable plaintext).
bool chacha20_poly1305_open(std::span<const std::uint8_t, 32> key, const AeadNonce& nonce,
                            std::string_view aad, std::span<const std::uint8_t> sealed,
                            std::span<std::uint8_t> out);

}  // namespace qx_remote_protocol
