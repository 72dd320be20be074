#include "agent/supervisor.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/ask_consent.hpp"
#include "agent/input/open_input_injector.hpp"
#include "agent/log_line.hpp"
#include "agent/session_history_entries.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/store/device_store.hpp"
#include "client_core/store/session_history.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_agent {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;
using qx_remote_client_core::store::SessionHistory;
using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;
using qx_remote_protocol::unix_timestamp;
using StatusHandle = std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus>;

namespace {

constexpr const char* waiting_line =
    "qx_remote agent is visible and waiting. Every session requires local consent.";

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// A record the supervisor may act for: registered, and the current terms accepted in the
// dashboard. The supervisor never creates or changes an identity.
std::optional<DeviceRecord> usable_identity(const std::filesystem::path& identity_path) {
  auto record = DeviceStore(identity_path).load();
  if (!record || !record->device_id ||
      record->accepted_legal_version != qx_remote_client_core::store::current_legal_version) {
    return std::nullopt;
  }
  return std::move(*record);
}

struct Supervision {
  api::ApiClient api;
  std::filesystem::path identity_path;
  bool synthetic_capture;
  StatusHandle status;
  SupervisorPauses pauses;
  VisibleSessionSettings session_settings;
  SessionHistory history;
};

// Whether this device can apply input to the screen it shows: the desktop can take it, and the screen
// is the desktop's.
Status control_available(const Supervision& supervision) {
  if (supervision.synthetic_capture)
    return qx_remote_protocol::fail("the screen shown is the synthetic test pattern");
  return remote_input_available();
}

// The injector for a session whose user allowed control; none (and one log line) when the desktop
// refuses it after all.
std::unique_ptr<InputInjector> open_granted_input() {
  auto injector = open_input_injector();
  if (injector) return std::move(*injector);
  log_error("remote_input_error=" + injector.error().to_string());
  return nullptr;
}

// Asks about one request and, when the user agrees, runs the session to its end. Only the
// answers of the control plane to the consent can fail it; the session's own outcome is logged.
asio::awaitable<Status> handle_request(const Supervision& supervision, const DeviceRecord& record,
                                       const api::PendingSession& pending) {
  const bool input_requested = contains(pending.requested_permissions, api::remote_input_permission);
  const std::uint64_t asked_at = unix_timestamp();
  const ConsentOutcome consent =
      ask_consent(pending.controller_display_name, pending.controller_device_id, input_requested,
                  input_requested ? control_available(supervision) : qx_remote_protocol::Status{});
  record_in_history(supervision.history, consent_entry(pending, input_requested, consent, asked_at));
  if (!consent.accepted) {
    if (auto rejected = co_await api::reject_session(supervision.api, record, pending.session_id);
        !rejected) {
      co_return rejected;
    }
    log_output("session_rejected=" + pending.session_id);
    co_return Status{};
  }

  // Opened before accepting: a desktop that refuses input now is accepted for viewing only, so that
  // the controller and the indicator both say what the session can do.
  SessionInput input;
  if (consent.input_granted && !supervision.synthetic_capture) input.injector = open_granted_input();
  auto accepted =
      co_await api::accept_session(supervision.api, record, pending.session_id, input.injector != nullptr);
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  // Both must agree: the user allowed input and the control plane recorded it as granted.
  input.granted = input.injector && contains(accepted->granted_permissions, api::remote_input_permission);
  if (!input.granted) input.injector.reset();
  const std::uint64_t started_at = unix_timestamp();
  const auto outcome = co_await run_visible_session(supervision.api, record, *accepted, std::move(input),
                                                    supervision.synthetic_capture, supervision.status,
                                                    supervision.session_settings);
  record_in_history(supervision.history,
                    session_entry(pending, input_requested, started_at, unix_timestamp(), outcome));
  if (!outcome.status)
    log_error("session_error=" + accepted->session_id + " error=" + outcome.status.error().to_string());
  // Whatever happened, the control plane closes the session; a failure here changes nothing.
  (void)co_await api::end_session(supervision.api, record, pending.session_id);
  co_return Status{};
}

// Controllers offer control only for a target that said it can take input. A control plane that does
// not know the call is no reason to stop: its controllers offer viewing only.
asio::awaitable<void> announce_capabilities(const Supervision& supervision, const DeviceRecord& record) {
  const bool remote_input = control_available(supervision).has_value();
  auto announced = co_await api::announce_capabilities(supervision.api, record, remote_input);
  if (!announced) log_error("target_capabilities_error=" + announced.error().to_string());
}

// The poll loop; returns only with the error that ended it.
asio::awaitable<Error> listen(const Supervision& supervision, const DeviceRecord& record) {
  for (;;) {
    if (auto beat = co_await api::heartbeat(supervision.api, record); !beat) co_return beat.error();
    auto pending = co_await api::pending_sessions(supervision.api, record);
    if (!pending) co_return pending.error();
    // One request at a time: the next prompt opens only after the previous session has ended.
    for (const auto& request : *pending) {
      if (auto handled = co_await handle_request(supervision, record, request); !handled) {
        co_return handled.error();
      }
    }
    co_await pause(supervision.pauses.poll_interval);
  }
}

}  // namespace

asio::awaitable<Status> supervise_target_production_with_status(std::filesystem::path identity_path,
                                                                bool synthetic_capture, StatusHandle status) {
  auto client = api::ApiClient::production();
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_await supervise_target_internal(std::move(*client), std::move(identity_path), synthetic_capture,
                                     std::move(status));
  co_return Status{};
}

asio::awaitable<void> supervise_target_internal(api::ApiClient api, std::filesystem::path identity_path,
                                                bool synthetic_capture, StatusHandle status,
                                                SupervisorPauses pauses,
                                                VisibleSessionSettings session_settings) {
  SessionHistory history = SessionHistory::beside_identity(identity_path);
  const Supervision supervision{
      std::move(api), std::move(identity_path),    synthetic_capture, std::move(status),
      pauses,         std::move(session_settings), std::move(history)};
  for (;;) {
    // Reloaded at every start: the dashboard may have registered the device or accepted the
    // terms since.
    const auto record = usable_identity(supervision.identity_path);
    if (!record) {
      co_await pause(supervision.pauses.identity_wait);
      continue;
    }
    if (auto legal = co_await api::accept_legal(supervision.api, *record); !legal) {
      log_error("target_supervisor_accept_legal_error=" + legal.error().to_string());
      co_await pause(supervision.pauses.legal_retry);
      continue;
    }
    co_await announce_capabilities(supervision, *record);
    log_output(waiting_line);
    const Error failure = co_await listen(supervision, *record);
    log_error("target_supervisor_listener_error=" + failure.to_string());
    co_await pause(supervision.pauses.listener_retry);
  }
}

}  // namespace qx_remote_agent
