#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx_remote_protocol {

// SHA-256 as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);
// 16 bytes from the operating system's random source, as base64url (22 characters).
std::string random_nonce();
// Whole seconds since the Unix epoch, fractions cut off.
std::uint64_t unix_timestamp();

// Fills `out` from the operating system's random source; a source that cannot deliver is fatal.
void fill_random(std::span<std::uint8_t> out);
// Lowercase hex, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace qx_remote_protocol
