#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// A session description in the standard WebRTC JSON form: {"sdp": ..., "type": "offer"|"answer"}.
struct SessionDescription {
  std::string type;
  std::string sdp;
};

nlohmann::json to_json(const SessionDescription& description);
qx_remote_protocol::Result<SessionDescription> parse_session_description(const nlohmann::json& value);

}  // namespace qx_remote_client_core::transport
