#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol_error.hpp"
#include "protocol/secret_bytes.hpp"

namespace qx_remote_protocol {

// The sealing shared by frames and inputs: the nonce is the sender's 4-byte prefix followed by the
// sequence number as 8 bytes big-endian, and both nonce and ciphertext travel as base64url.
using NoncePrefix = std::array<std::uint8_t, 4>;

struct SealedRecord {
  std::string nonce;       // base64url of the 12-byte nonce
  std::string ciphertext;  // base64url of ciphertext followed by the tag
};

// Fails with Encryption. `scratch` holds the binary ciphertext and is reused between calls.
ProtocolResult<SealedRecord> seal_record(const SessionKey& key, const NoncePrefix& prefix,
                                         std::uint64_t sequence, std::string_view aad,
                                         std::span<const std::uint8_t> plaintext,
                                         std::vector<std::uint8_t>& scratch);

// Checks in the wire order: nonce decodes (InvalidBase64), is 12 bytes ending in the sequence
// (NonceMismatch), ciphertext decodes (InvalidBase64), tag verifies (Authentication).
// `plaintext` and `scratch` are resized and reused.
ProtocolStatus open_record(const SessionKey& key, std::uint64_t sequence, std::string_view nonce,
                           std::string_view ciphertext, std::string_view aad,
                           std::vector<std::uint8_t>& plaintext, std::vector<std::uint8_t>& scratch);

}  // namespace qx_remote_protocol
