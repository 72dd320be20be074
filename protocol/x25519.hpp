#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/secret_bytes.hpp"

namespace qx_remote_protocol {

// RFC 7748 X25519 (the standard clamping applies inside).
std::array<std::uint8_t, 32> x25519_public_key(std::span<const std::uint8_t, 32> private_key);
// Empty when the peer key is rejected (for example a small-order point giving an all-zero secret).
std::optional<SecretBytes<32>> x25519_shared_secret(std::span<const std::uint8_t, 32> private_key,
                                                    std::span<const std::uint8_t, 32> peer_public_key);

}  // namespace qx_remote_protocol
