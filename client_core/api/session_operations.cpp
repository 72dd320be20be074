/*
 * Turns the steps of a session's life into signed control-plane requests: asking for one, listing
 * those that wait, accepting, rejecting, ending and reporting connectivity. Each operation is a
 * coroutine that awaits signed_json with the caller's device record and reduces the answer to a
 * typed record or a bare status. The api and record references must stay alive until the call
 * completes, while ids and reports are taken by value so that they last across the suspension.
 */
#include "client_core/api/answer.hpp"
#include "client_core/api/json_members.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/api/path_segment.hpp"

namespace qx_remote_client_core::api {

namespace {

// Viewing is part of both lists, so input is never asked for or granted alone: true gives
// ["screen_view", "remote_input"], false gives ["screen_view"].
nlohmann::json permissions_with(bool remote_input) {
  std::vector<std::string> permissions = screen_view_permissions();
  if (remote_input) permissions.emplace_back(remote_input_permission);
  return permissions;
}

// Only the id goes through path_segment; the action is inserted as it stands and so has to be a
// fixed word such as "accept".
std::string session_path(std::string_view session_id, std::string_view action) {
  return "/v1/sessions/" + path_segment(session_id) + "/" + std::string(action);
}

}  // namespace

Call<SessionRequest> request_session(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string target_device_id, bool request_input) {
  nlohmann::json body{{"requested_permissions", permissions_with(request_input)},
                      {"target_device_id", std::move(target_device_id)}};
  const auto answer = co_await api.signed_json(record, "POST", "/v1/sessions", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  // Without an id no later call could name the session, so its absence fails the request. The
  // expiry is passed on as read and cannot fail it here.
  const std::string* session_id = json_members::optional_text(*answer, "session_id");
  if (session_id == nullptr) co_return qx_remote_protocol::fail("session response has no id");
  co_return SessionRequest{*session_id, json_members::optional_unsigned(*answer, "expires_in_seconds")};
}

Call<std::vector<PendingSession>> pending_sessions(const ApiClient& api, const store::DeviceRecord& record) {
  const auto answer = co_await api.signed_json(record, "GET", "/v1/sessions/pending", nullptr);
  co_return read_answer(answer, read_pending_sessions, "invalid pending sessions response");
}

Call<SessionAccepted> accept_session(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string session_id, bool allow_input) {
  nlohmann::json body{{"granted_permissions", permissions_with(allow_input)}};
  const auto answer =
      co_await api.signed_json(record, "POST", session_path(session_id, "accept"), std::move(body));
  co_return read_answer(answer, read_session_accepted, "invalid control-plane JSON response");
}

StatusCall reject_session(const ApiClient& api, const store::DeviceRecord& record, std::string session_id) {
  co_return ignore_answer(
      co_await api.signed_json(record, "POST", session_path(session_id, "reject"), nullptr));
}

StatusCall end_session(const ApiClient& api, const store::DeviceRecord& record, std::string session_id) {
  co_return ignore_answer(co_await api.signed_json(record, "POST", session_path(session_id, "end"), nullptr));
}

StatusCall report_connectivity(const ApiClient& api, const store::DeviceRecord& record,
                               std::string session_id, nlohmann::json report) {
  co_return ignore_answer(
      co_await api.signed_json(record, "POST", session_path(session_id, "connectivity"), std::move(report)));
}

}  // namespace qx_remote_client_core::api
