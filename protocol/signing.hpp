#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "protocol/protocol_error.hpp"

namespace qx_remote_protocol {

// The six-line text signed for every control-plane request:
// "QX-REMOTE/1", METHOD, path, timestamp, nonce, sha256_hex(canonical body); no final line feed.
ProtocolResult<std::string> request_signing_bytes(std::string_view method, std::string_view path,
                                                  std::uint64_t timestamp, std::string_view nonce,
                                                  const nlohmann::json& body);

// The four-line registration text: "QX-REMOTE-REG/1", timestamp, nonce, sha256_hex(canonical body).
ProtocolResult<std::string> registration_signing_bytes(std::uint64_t timestamp, std::string_view nonce,
                                                       const nlohmann::json& body);

}  // namespace qx_remote_protocol
