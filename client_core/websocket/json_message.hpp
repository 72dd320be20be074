#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// The JSON value of one received text, refused when an object repeats a member; the parser's
// message is the cause of a failure.
qx_remote_protocol::Result<nlohmann::json> parse_json_message(std::string_view text);

// The compact text of one message to send (members sorted, as the document type keeps them).
qx_remote_protocol::Result<std::string> compact_json_message(const nlohmann::json& message);

}  // namespace qx_remote_client_core::websocket
