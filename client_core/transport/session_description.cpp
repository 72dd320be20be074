/*
 * Converts an offer or answer between its struct and its JSON object, validating only on the way
 * in.
 */
#include "client_core/transport/session_description.hpp"

namespace qx_remote_client_core::transport {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

nlohmann::json to_json(const SessionDescription& description) {
  return {{"type", description.type}, {"sdp", description.sdp}};
}

Result<SessionDescription> parse_session_description(const nlohmann::json& value) {
  if (!value.is_object()) return fail("session description is not an object");
  const auto type = value.find("type");
  const auto sdp = value.find("sdp");
  // Presence and string type are checked before `get`, which would throw on another kind of value.
  if (type == value.end() || !type->is_string()) return fail("session description has no type");
  if (*type != "offer" && *type != "answer") {
    return fail("session description type is neither offer nor answer");
  }
  // Only the kind of value is checked: an empty or malformed SDP text passes here, and extra
  // members are ignored.
  if (sdp == value.end() || !sdp->is_string()) return fail("session description has no sdp");
  return SessionDescription{type->get<std::string>(), sdp->get<std::string>()};
}

}  // namespace qx_remote_client_core::transport
