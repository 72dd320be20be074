#pragma once

#include "control_plane/api_types.hpp"
#include "control_plane/service_context.hpp"

namespace qx_remote_control_plane {

// Answers one API request: finds its route, checks path identifiers, parses the body, verifies
// the signature and runs the handler. Never throws; every failure is a JSON error answer.
ApiResponse handle_request(ServiceContext& context, const ApiRequest& request);

// Logs and counts a refused signature, replay or ticket; `what` names the path or socket.
void note_authentication_refusal(ServiceContext& context, std::string_view what, std::string_view reason);

// The {"error": message} body of a refusal.
std::string error_body(std::string_view message);

}  // namespace qx_remote_control_plane
