#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/error.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// What the frame producer hands to FrameCipher::encrypt_frame besides the payload.
struct FrameDescription {
  std::string pixel_format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t monitor_index = 0;
  std::uint16_t monitor_count = 0;
  bool compressed = false;
};

// Authenticated, sent in clear.
struct FrameHeader {
  SessionUuid session_id{{}};
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t monitor_index = 0;
  std::uint16_t monitor_count = 0;
  std::string pixel_format;
  bool compressed = false;

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct EncryptedFrame {
  FrameHeader header;
  std::string nonce;       // base64url, 12 bytes
  std::string ciphertext;  // base64url, encrypted payload followed by the 16-byte tag

  friend bool operator==(const EncryptedFrame&, const EncryptedFrame&) = default;
};

// The document form (members come out in key order). Found by the document type's conversions,
// so `nlohmann::json value = frame;` works.
void to_json(nlohmann::json& value, const FrameHeader& header);
void to_json(nlohmann::json& value, const EncryptedFrame& frame);
// Moves the (large) ciphertext into the document instead of copying it.
void to_json(nlohmann::json& value, EncryptedFrame&& frame);

// Every listed member required, any order, unknown members ignored, integers range-checked.
// Fails with "invalid encrypted frame" and the member at fault as cause.
Result<EncryptedFrame> read_encrypted_frame(const nlohmann::json& value);

}  // namespace qx_remote_protocol
