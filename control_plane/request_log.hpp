#pragma once

#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// Lines for people ("request method=GET path=/healthz status=200 ms=0.12"), or one JSON object per
// line for a log collector, each with its time, level and the instance's id.
enum class LogFormat { Text, Json };

// Chosen once, before the server's threads start.
void set_log_format(LogFormat format, std::string instance_id);

// One line per request on standard output, with a request id of its own. Never a signature, nonce,
// ticket, credential, query or body: `path` is the path alone, `route` its route's pattern.
void log_request(std::string_view method, std::string_view path, std::string_view route, int status,
                 double milliseconds, std::string_view device_id);
// Why a signed call or socket was refused: for the operator only, the caller gets a generic answer.
void log_authentication_failure(std::string_view what, std::string_view reason);
// A line of the server's own progress, such as "control_plane_listening=127.0.0.1:8787".
void log_line(std::string_view text);
// A problem on standard error: "name=message" (or {"event": name, "message": message, ...}).
void log_error(std::string_view name, std::string_view message);

}  // namespace qx_remote_control_plane
