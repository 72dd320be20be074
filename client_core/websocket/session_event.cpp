/*
 * Checks that a parsed message is an object with a text "type" and splits it into that type and a
 * map of its other members.
 */
#include "client_core/websocket/session_event.hpp"

namespace qx_remote_client_core::websocket {

qx_remote_protocol::Result<SessionEvent> SessionEvent::from_json(nlohmann::json message) {
  if (!message.is_object()) return qx_remote_protocol::fail("presence event is not a JSON object");
  auto type = message.find("type");
  if (type == message.end() || !type->is_string())
    return qx_remote_protocol::fail("presence event has no type");
  SessionEvent event;
  event.type = type->get<std::string>();
  // The values can be moved out because message is this function's own copy.
  for (auto& [name, value] : message.items()) {
    if (name != "type") event.members.emplace(name, std::move(value));
  }
  return event;
}

}  // namespace qx_remote_client_core::websocket
