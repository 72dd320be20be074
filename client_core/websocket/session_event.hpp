#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// One event of the presence socket, such as "session.accepted": its type and every other member
// of the message by name.
struct SessionEvent {
  std::string type;
  std::map<std::string, nlohmann::json, std::less<>> members;

  // Fails when the message is not an object with a text member "type".
  static qx_remote_protocol::Result<SessionEvent> from_json(nlohmann::json message);
};

}  // namespace qx_remote_client_core::websocket
