#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/error.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// Authenticated, sent in clear.
struct InputHeader {
  SessionUuid session_id{{}};
  std::uint64_t sequence = 0;
  std::string kind;  // the event's kind name

  friend bool operator==(const InputHeader&, const InputHeader&) = default;
};

struct EncryptedInput {
  InputHeader header;
  std::string nonce;       // base64url, 12 bytes
  std::string ciphertext;  // base64url, encrypted event JSON followed by the 16-byte tag

  friend bool operator==(const EncryptedInput&, const EncryptedInput&) = default;
};

// The document form (members in key order); `nlohmann::json value = input;` works.
void to_json(nlohmann::json& value, const InputHeader& header);
void to_json(nlohmann::json& value, const EncryptedInput& input);

// Every member required, any order, unknown members ignored. Fails with "invalid encrypted input"
// and the member at fault as cause.
Result<EncryptedInput> read_encrypted_input(const nlohmann::json& value);

}  // namespace qx_remote_protocol
