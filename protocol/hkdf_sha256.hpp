#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/secret_bytes.hpp"

namespace qx_remote_protocol {

// RFC 5869 with SHA-256, in its two steps. False / empty when the primitive reports a failure.
std::optional<SecretBytes<32>> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                                   std::span<const std::uint8_t> input_key_material);
bool hkdf_sha256_expand(std::span<const std::uint8_t, 32> pseudorandom_key, std::string_view info,
                        std::span<std::uint8_t> out);

}  // namespace qx_remote_protocol
