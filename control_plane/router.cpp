/*
 * Turns an API request into a JSON answer. handle_request calls route_request, which answers the
 * health check itself and otherwise matches the path against the route table, validates the
 * identifier in it, parses the body, leases a database connection and authenticates the caller
 * before it runs the handler. The cheap refusals come first, so an unknown path or a malformed
 * body does not take a connection. Registration is the one database-backed path that runs without
 * a signature check. The matched pattern travels back as the answer's route.
 */
#include "control_plane/router.hpp"

#include <array>
#include <cstdio>

#include "control_plane/handlers.hpp"
#include "control_plane/metrics.hpp"
#include "control_plane/request_authenticator.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/validation.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_control_plane {

namespace {

// Path segments in braces are identifiers: {session} and {group} are UUIDs, {device} a device id.
struct Route {
  std::string_view method;
  std::string_view pattern;
  Handler handler;
};

constexpr std::array kRoutes{
    Route{"POST", "/v1/devices/heartbeat", heartbeat},
    Route{"POST", "/v1/devices/legal-acceptance", accept_legal},
    Route{"POST", "/v1/devices/capabilities", record_capabilities},
    Route{"POST", "/v1/pairing-codes", create_pairing_code},
    Route{"POST", "/v1/pairings/claim", claim_pairing_code},
    Route{"GET", "/v1/address-book", address_book},
    Route{"POST", "/v1/address-book/groups", create_address_book_group},
    Route{"PUT", "/v1/address-book/groups/{group}", update_address_book_group},
    Route{"PUT", "/v1/address-book/devices/{device}", move_address_book_device},
    Route{"POST", "/v1/sessions", request_session},
    Route{"GET", "/v1/sessions/pending", pending_sessions},
    Route{"POST", "/v1/sessions/{session}/accept", accept_session},
    Route{"POST", "/v1/sessions/{session}/reject", reject_session},
    Route{"POST", "/v1/sessions/{session}/end", end_session},
    Route{"POST", "/v1/sessions/{session}/connectivity", report_connectivity},
};

// Kept out of kRoutes: its handler takes other arguments, and authenticate_call would refuse a
// device that is not stored yet.
constexpr std::string_view kRegisterPath = "/v1/devices/register";

// parameter is a view into the request path, so a Match must not outlive the request. placeholder
// keeps its braces, and both stay empty for a pattern without one.
struct Match {
  bool found = false;
  std::string_view parameter;
  std::string_view placeholder;
};

// Cuts the first segment off rest, leading slash included: "/v1/sessions" returns "/v1" and leaves
// "/sessions". The search starts at 1 to step over that slash. The last segment leaves rest empty,
// which ends the loop in match().
std::string_view next_segment(std::string_view& rest) {
  const auto slash = rest.find('/', 1);
  const std::string_view segment = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return segment;
}

// Compares the two texts segment by segment. "/v1/sessions/{session}/end" against
// "/v1/sessions/abc/end" gives placeholder "{session}" and parameter "abc"; the identifier's form
// is left to valid_parameter. There is room for one parameter, so a second placeholder in a
// pattern would overwrite the first.
Match match(std::string_view pattern, std::string_view path) {
  Match result;
  while (!pattern.empty() && !path.empty()) {
    const std::string_view expected = next_segment(pattern);
    const std::string_view actual = next_segment(path);
    if (expected.size() > 2 && expected[1] == '{') {
      result.placeholder = expected.substr(1);
      result.parameter = actual.substr(1);
      if (result.parameter.empty()) return {};
    } else if (expected != actual) {
      return {};
    }
  }
  // Both must run out together: a longer path, or one with a trailing slash, leaves a rest and
  // does not match.
  result.found = pattern.empty() && path.empty();
  return result;
}

bool valid_parameter(const Match& found) {
  if (found.placeholder.empty()) return true;
  // Anything but {device} is checked as a UUID, so a new kind of placeholder needs a case here and
  // in invalid_parameter_message.
  return found.placeholder == "{device}" ? is_device_id(found.parameter) : is_uuid(found.parameter);
}

std::string_view invalid_parameter_message(std::string_view placeholder) {
  if (placeholder == "{device}") return "device id is invalid";
  if (placeholder == "{group}") return "group id is invalid";
  return "session id is invalid";
}

ApiResponse respond(int status, std::string body, std::string_view device_id = {}) {
  return ApiResponse{status, std::move(body), std::string(device_id)};
}

ApiResponse respond(const HandlerResult& result, std::string_view device_id = {}) {
  if (!result) return respond(result.error().status, error_body(result.error().message), device_id);
  return respond(200, result->dump(), device_id);
}

}  // namespace

std::string error_body(std::string_view message) {
  return nlohmann::json{{"error", message}}.dump();
}

namespace {

// The answer, and in `pattern` the pattern of the route that took the request.
ApiResponse route_request(ServiceContext& context, const ApiRequest& request, std::string_view& pattern) {
  if (request.path == "/healthz") {
    pattern = "/healthz";
    if (request.method != "GET" && request.method != "HEAD")
      return respond(405, error_body("method not allowed"));
    // A draining instance tells the load balancer to send it nothing new.
    if (context.draining) return respond(503, R"({"status":"draining"})");
    return respond(200, R"({"status":"ok"})");
  }
  const bool registration = request.path == kRegisterPath;
  const Route* route = nullptr;
  Match found;
  bool path_known = registration;
  if (registration) pattern = kRegisterPath;
  for (const Route& candidate : kRoutes) {
    const Match attempt = match(candidate.pattern, request.path);
    if (!attempt.found) continue;
    // A known path with the wrong method must end in 405, not 404, and still report its pattern.
    path_known = true;
    pattern = candidate.pattern;
    if (candidate.method == request.method) {
      route = &candidate;
      found = attempt;
    }
  }
  if (!path_known) return respond(404, error_body("not found"));
  // Registration has no Route entry, so its method is tested directly and route stays null for it.
  if (registration ? request.method != "POST" : route == nullptr) {
    return respond(405, error_body("method not allowed"));
  }
  if (!valid_parameter(found)) return respond(400, error_body(invalid_parameter_message(found.placeholder)));

  // Bounded nesting: the body is copied and canonicalised recursively before anything is checked.
  auto parsed = request.body.empty() ? qx_remote_protocol::Result<nlohmann::json>(nullptr)
                                     : qx_remote_protocol::parse_json_bounded(request.body);
  if (!parsed) return respond(400, error_body("request body is not valid json"));
  const nlohmann::json& body = *parsed;

  auto db = context.database.lease();
  if (!db) return respond(internal_failure(db.error()));
  const std::int64_t now = context.clock();
  if (registration) return respond(register_device_handler(context, **db, body, now));

  auto caller = authenticate_call(**db, SignedCall{request.method, request.path, request.headers, body}, now);
  if (!caller) {
    // A failing store is an internal error, not a refusal: it is neither noted as one nor answered
    // with 401.
    if (caller.error().internal) return respond(internal_failure(Error(caller.error().reason)));
    note_authentication_refusal(context, request.path, caller.error().reason);
    return respond(401, error_body("authentication failed"));
  }
  return respond(route->handler(context, **db, Call{*caller, body, found.parameter, now, request.user_agent}),
                 *caller);
}

}  // namespace

void note_authentication_refusal(ServiceContext& context, std::string_view what, std::string_view reason) {
  log_authentication_failure(what, reason);
  context.metrics.authentication_refused(reason);
}

ApiResponse handle_request(ServiceContext& context, const ApiRequest& request) {
  // Unknown paths share this one name, so callers cannot add route names of their own.
  std::string_view route = "unmatched";
  ApiResponse answer = route_request(context, request, route);
  answer.route = route;
  if (answer.status == 429) context.metrics.rate_limited(route);
  return answer;
}

}  // namespace qx_remote_control_plane
