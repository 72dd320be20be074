#pragma once

#include <cstdint>
#include <span>

namespace qx_remote_protocol {

// False for anything but 32 bytes, for a non-canonical encoding (y at or above p) and for the points
// of small order. A small-order key (the all-zero key among them) lets anyone forge signatures that
// verify, and a non-canonical encoding gives one point a second name: neither may identify a device.
// Encodings that are no point at all are left to the verifier, which refuses them.
bool is_usable_ed25519_public_key(std::span<const std::uint8_t> key);

}  // namespace qx_remote_protocol
