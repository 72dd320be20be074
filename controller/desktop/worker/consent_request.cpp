/*
 * Obtains the target's consent for one session and turns the answer into a ConsentGiven. The
 * presence socket is opened first, then the session is requested, and a loop reads presence events
 * until one accepts or rejects that session id. Cancellation, expiry and socket errors end the
 * loop as failures. The event's members are outside data, so their presence and JSON type are
 * checked before use.
 */
#include "controller/desktop/worker/consent_request.hpp"

#include <chrono>
#include <ranges>

#include "client_core/api/operations.hpp"
#include "client_core/websocket/presence_socket.hpp"
#include "controller/desktop/worker/controller_messages.hpp"

namespace qx_remote_controller::desktop {

namespace api = qx_remote_client_core::api;
using nlohmann::json;
using qx_remote_client_core::websocket::PresenceSocket;
using qx_remote_client_core::websocket::SessionEvent;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using Clock = std::chrono::steady_clock;

namespace {

// How often the wait looks at the window's stop request.
constexpr std::chrono::milliseconds consent_polling_slice{400};

// Other event types, and answers to other sessions, give false and are passed over. The string
// check must precede get_ref, which throws on a different type.
bool names_session(const SessionEvent& event, const std::string& session_id) {
  if (event.type != "session.accepted" && event.type != "session.rejected") return false;
  const auto member = event.members.find("session_id");
  return member != event.members.end() && member->second.is_string() &&
         member->second.get_ref<const std::string&>() == session_id;
}

// A missing or malformed permission list means screen only, not an error; entries that are not
// strings are ignored.
bool grants_input(const SessionEvent& accepted) {
  const auto member = accepted.members.find("granted_permissions");
  if (member == accepted.members.end() || !member->second.is_array()) return false;
  return std::ranges::any_of(member->second, [](const json& permission) {
    return permission.is_string() && permission.get_ref<const std::string&>() == api::remote_input_permission;
  });
}

// The ticket and the TURN credentials are required, and lacking either fails the whole acceptance.
Result<ConsentGiven> read_acceptance(std::string session_id, const SessionEvent& accepted) {
  const auto ticket = accepted.members.find("ticket");
  if (ticket == accepted.members.end() || !ticket->second.is_string())
    return fail("accepted event has no ticket");
  const auto turn = accepted.members.find("turn");
  if (turn == accepted.members.end()) return fail("accepted event has no TURN credentials");
  auto credential = api::read_turn_credential(turn->second);
  if (!credential) return std::unexpected(credential.error());
  return ConsentGiven{std::move(session_id), ticket->second.get<std::string>(), std::move(*credential),
                      grants_input(accepted)};
}

}  // namespace

boost::asio::awaitable<Result<ConsentGiven>> request_consent(
    const api::ApiClient& client, const qx_remote_client_core::store::DeviceRecord& record,
    const std::string& target_id, bool input_requested, const EventSender& events,
    const std::atomic<bool>& cancel) {
  // Open before the request, so that an answer given at once cannot pass unseen.
  auto presence = co_await PresenceSocket::open(client, record);
  if (!presence) co_return std::unexpected(presence.error());
  auto requested = co_await api::request_session(client, record, target_id, input_requested);
  if (!requested) co_return std::unexpected(requested.error());
  // Counted on the steady clock from the arrival of the reply, so changes to the system time do
  // not move it.
  const auto deadline = Clock::now() + consent_wait(requested->expires_in_seconds);
  if (auto sent = events.send(event::StatusText{"Waiting for visible consent on " + target_id}); !sent)
    co_return std::unexpected(sent.error());

  for (;;) {
    if (cancel.load()) co_return fail("connection cancelled before consent");
    if (Clock::now() >= deadline) co_return fail("target consent request expired");
    auto next = co_await presence->next_event_within(consent_polling_slice);
    if (!next) co_return std::unexpected(next.error());
    // An empty result means the slice passed without an event. Going round again brings the loop
    // back to the cancel and deadline checks, which is what bounds the delay of a stop request.
    if (!*next || !names_session(**next, requested->session_id)) continue;
    if ((*next)->type == "session.rejected") co_return fail("target rejected the session");
    co_return read_acceptance(requested->session_id, **next);
  }
}

}  // namespace qx_remote_controller::desktop
