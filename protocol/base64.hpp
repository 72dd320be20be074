#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol_error.hpp"

namespace qx_remote_protocol {

// URL-safe alphabet without padding: the encoding of every binary value inside protocol JSON.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Accepts only the canonical encoding: no padding, no foreign characters, no impossible length,
// no non-zero unused trailing bits. Fails with InvalidBase64 carrying what was wrong.
ProtocolResult<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// Decodes into `out` (resized to fit), reusing its storage; for per-frame buffers.
ProtocolStatus base64url_decode_into(std::string_view text, std::vector<std::uint8_t>& out);
// Appends the encoding to `out`; for writers that build one text in place.
void base64url_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Standard alphabet with '=' padding (the keyring secret).
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Accepts only the canonical padded encoding.
ProtocolResult<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qx_remote_protocol
