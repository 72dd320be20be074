#include "controller/desktop/worker/controller_session.hpp"

#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/api/operations.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "controller/desktop/worker/consent_request.hpp"
#include "controller/desktop/worker/controller_messages.hpp"
#include "controller/desktop/worker/refresh.hpp"
#include "controller/desktop/worker/streaming_loop.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_controller::desktop {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
namespace transport = qx_remote_client_core::transport;
namespace websocket = qx_remote_client_core::websocket;
using namespace asio::experimental::awaitable_operators;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// The opening and the negotiation look at the window's stop request as often as the consent wait.
constexpr std::chrono::milliseconds cancel_polling_slice{400};
constexpr const char* cancelled_in_opening = "connection cancelled during the opening";

struct OpenedSession {
  websocket::SessionConnection socket;
  websocket::KeyedSession keyed;
};

asio::awaitable<void> until_cancel_requested(const std::atomic<bool>& cancel) {
  asio::steady_timer slice(co_await asio::this_coro::executor);
  while (!cancel.load()) {
    slice.expires_after(cancel_polling_slice);
    co_await slice.async_wait(asio::use_awaitable);
  }
}

// Racing needs a default-constructible result; the optional is never empty once it returns.
template <typename T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

// Runs `operation` unless the window asks to stop first, which abandons it (releasing what it
// built) and fails with `cancelled_in_opening`.
template <typename T>
asio::awaitable<Result<T>> unless_cancelled(asio::awaitable<Result<T>> operation,
                                            const std::atomic<bool>& cancel) {
  auto first = co_await (as_optional(std::move(operation)) || until_cancel_requested(cancel));
  if (first.index() == 1) co_return fail(qx_remote_protocol::ErrorKind::Cancelled, cancelled_in_opening);
  co_return std::move(*std::get<0>(first));
}

asio::awaitable<Result<OpenedSession>> open_session(const api::ApiClient& client, std::string ticket,
                                                    std::string session_id, websocket::HandshakeLimits limits,
                                                    bool screen_codec) {
  auto socket = co_await websocket::SessionConnection::connect(client, std::move(ticket));
  if (!socket) co_return std::unexpected(socket.error());
  auto keyed = co_await websocket::run_session_handshake(
      *socket, std::move(session_id), websocket::HandshakeEnd::Controller, limits,
      qx_remote_client_core::media::decodable_frame_encodings(screen_codec));
  if (!keyed) co_return std::unexpected(keyed.error());
  co_return OpenedSession{std::move(*socket), std::move(*keyed)};
}

transport::IceServer ice_server(const api::TurnCredential& turn) {
  return {turn.urls, turn.username, turn.credential};
}

std::string active_status(const std::string& session_id, const transport::PreferredTransport& chosen,
                          const std::string& route, bool input_granted) {
  const bool on_channel = std::holds_alternative<transport::WebRtcTransport>(chosen.choice);
  return "ACTIVE session " + session_id + " — " +
         (on_channel ? "WebRTC ICE (direct or TURN)" : "encrypted WebSocket relay fallback") + " (" + route +
         ") — " + (input_granted ? "screen + input granted locally" : "screen only");
}

// After consent the target is already waiting for this end: a stop tells it at once, and ending
// the session frees it at the control plane. Both are best effort on a way out that fails anyway.
asio::awaitable<void> abandon(const api::ApiClient& client, const DeviceRecord& record,
                              const std::string& session_id, websocket::SessionConnection* socket) {
  if (socket != nullptr) (void)co_await socket->send(controller_stop_message());
  (void)co_await api::end_session(client, record, session_id);
}

}  // namespace

asio::awaitable<Status> connect_and_stream(const api::ApiClient& client, const DeviceRecord& record,
                                           std::string target_id, bool input_requested,
                                           CommandReceiver& commands, const EventSender& events,
                                           const std::atomic<bool>& cancel,
                                           ControllerSessionSettings settings) {
  auto consent = co_await request_consent(client, record, target_id, input_requested, events, cancel);
  if (!consent) co_return std::unexpected(consent.error());
  const std::string& session_id = consent->session_id;
  if (!qx_remote_protocol::SessionUuid::parse(session_id)) co_return fail("session id is not a UUID");

  auto opened = co_await unless_cancelled(
      open_session(client, consent->ticket, session_id, settings.handshake, settings.screen_codec), cancel);
  if (!opened) {
    if (opened.error().is_cancelled()) co_await abandon(client, record, session_id, nullptr);
    co_return std::unexpected(opened.error());
  }
  // The ciphers live in this frame and are wiped with it, on every way out.
  auto& socket = opened->socket;
  auto& keyed = opened->keyed;
  if (auto sent = events.send(event::TargetInfo{keyed.peer_client_version, keyed.peer_screen_profile}); !sent)
    co_return sent;

  transport::SessionSignalConnection signals(socket);
  // Named: the negotiation keeps a reference to it, and g++ 12 may end a temporary of the co_await
  // expression early.
  const transport::IceServer turn = ice_server(consent->turn);
  auto chosen = co_await unless_cancelled(
      transport::negotiate_preferred_transport(signals, turn, false, settings.negotiation), cancel);
  if (!chosen) {
    if (chosen.error().is_cancelled()) co_await abandon(client, record, session_id, &socket);
    co_return std::unexpected(chosen.error());
  }

  const auto telemetry = co_await chosen->connectivity_telemetry();
  if (auto reported =
          co_await api::report_connectivity(client, record, session_id, transport::to_json(telemetry));
      !reported) {
    (void)events.send(event::StatusText{"Secure channel active; connectivity telemetry was not recorded: " +
                                        reported.error().message()});
  }
  if (auto sent = events.send(event::InputGranted{consent->input_granted}); !sent) co_return sent;
  if (auto sent = events.send(
          event::StatusText{active_status(session_id, *chosen, telemetry.route, consent->input_granted)});
      !sent)
    co_return sent;

  // Named rather than a temporary in the co_await: g++ 12 destroys such a temporary twice.
  const StreamingSession streaming{session_id, socket, *chosen, keyed.ciphers, consent->input_granted,
                                   commands,   events, cancel};
  auto streamed = co_await stream_frames(streaming);
  if (auto* channel = std::get_if<transport::WebRtcTransport>(&chosen->choice)) channel->close();
  if (!streamed) co_return streamed;

  // Ending the session at the control plane drops what it has not yet read of this socket, such
  // as the stop just sent.
  co_await socket.finish();
  (void)co_await api::end_session(client, record, session_id);
  if (auto sent = events.send(event::SessionEnded{}); !sent) co_return sent;
  co_return co_await refresh(client, record, events);
}

}  // namespace qx_remote_controller::desktop
