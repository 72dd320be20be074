#pragma once

#include <string_view>

namespace qx_remote_control_plane {

// One line per request on standard output. Never a signature, nonce, ticket, credential or body.
void log_request(std::string_view method, std::string_view path, int status, double milliseconds,
                 std::string_view device_id);
// Why a signed call or socket was refused: for the operator only, the caller gets a generic answer.
void log_authentication_failure(std::string_view what, std::string_view reason);
// A line of the server's own progress, such as "control_plane_listening=127.0.0.1:8787".
void log_line(std::string_view text);

}  // namespace qx_remote_control_plane
