#include "client_core/websocket/json_message.hpp"

#include "protocol/strict_json.hpp"

namespace qx_remote_client_core::websocket {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;

qx_remote_protocol::Result<nlohmann::json> parse_json_message(std::string_view text) {
  // Strict: frames and input travel in these messages, and a member that a message repeats could
  // be read one way here and another way by whoever sealed it (a relay could show one header
  // while the authenticated one says another).
  auto value = qx_remote_protocol::parse_json_strict(text);
  if (!value) return fail("received message is not JSON", std::move(value.error()));
  return value;
}

qx_remote_protocol::Result<std::string> compact_json_message(const nlohmann::json& message) {
  try {
    return message.dump();
  } catch (const nlohmann::json::exception& exception) {
    return fail("message cannot be written as JSON", Error(exception.what()));
  }
}

}  // namespace qx_remote_client_core::websocket
