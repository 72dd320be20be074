/*
 * Opens the presence socket and reads events from it. Opening builds the signed authentication
 * text, connects, sends the text and yields a PresenceSocket once the answer has been accepted;
 * after that, each wait turns one JSON message into a SessionEvent. Failures travel as Result
 * values, and without_exceptions is given the text for a cancelled operation. The functions that
 * are not coroutines return already_failed, so a caller awaits an early failure just as it awaits
 * a late one.
 */
#include "client_core/websocket/presence_socket.hpp"

#include "client_core/websocket/awaitable_result.hpp"
#include "client_core/websocket/json_message.hpp"
#include "client_core/websocket/message_reading.hpp"
#include "client_core/websocket/presence_auth_message.hpp"
#include "client_core/websocket/websocket_url.hpp"

namespace qx_remote_client_core::websocket {

namespace asio = boost::asio;
using qx_remote_protocol::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* presence_closed_message = "presence socket closed";

// A read error passes through unchanged. A message that is no valid event fails this one call and
// leaves the socket as it is.
asio::awaitable<Result<SessionEvent>> event_of(asio::awaitable<Result<nlohmann::json>> reading) {
  auto message = co_await std::move(reading);
  if (!message) co_return std::unexpected(message.error());
  co_return SessionEvent::from_json(std::move(*message));
}

// The bounded form has three outcomes: an error, an event, or an empty optional when the limit
// passed.
asio::awaitable<Result<std::optional<SessionEvent>>> event_of(
    asio::awaitable<Result<std::optional<nlohmann::json>>> reading) {
  auto message = co_await std::move(reading);
  if (!message) co_return std::unexpected(message.error());
  // Running out of time is a success without a value, and must be told apart here before the
  // optional is dereferenced below.
  if (!*message) co_return std::nullopt;
  auto event = SessionEvent::from_json(std::move(**message));
  if (!event) co_return std::unexpected(event.error());
  co_return std::move(*event);
}

}  // namespace

asio::awaitable<Result<PresenceSocket>> PresenceSocket::open(const api::ApiClient& api,
                                                             const store::DeviceRecord& record) {
  auto connector = WebSocketConnector::production();
  if (!connector) return already_failed<PresenceSocket>(connector.error());
  return open(api, record, std::move(*connector));
}

// Not a coroutine: the message is built and signed during the call, so its timestamp dates from
// the call and not from the first co_await on the result.
asio::awaitable<Result<PresenceSocket>> PresenceSocket::open(const api::ApiClient& api,
                                                             const store::DeviceRecord& record,
                                                             WebSocketConnector connector,
                                                             Clock::duration answer_wait) {
  // An unregistered device fails here, before any traffic.
  auto message = presence_auth_message(record);
  if (!message) return already_failed<PresenceSocket>(message.error());
  auto text = compact_json_message(*message);
  if (!text) return already_failed<PresenceSocket>(text.error());
  return without_exceptions(
      authenticate(connector.open_on(api, presence_socket_path), std::move(*text), answer_wait),
      "presence socket opening was cancelled");
}

// Takes its arguments by value because it runs after open has returned, when open's locals are
// gone. On an early return the local socket is dropped, which closes it, so a PresenceSocket
// exists only for an authenticated connection.
asio::awaitable<Result<PresenceSocket>> PresenceSocket::authenticate(
    asio::awaitable<Result<WebSocketConnection>> opening, std::string auth_message,
    Clock::duration answer_wait) {
  auto socket = co_await std::move(opening);
  if (!socket) co_return std::unexpected(socket.error());
  auto sent = co_await socket->send_text(std::move(auth_message));
  if (!sent) co_return std::unexpected(sent.error());
  // The bound covers the answer alone: time spent connecting and sending has already passed and is
  // not counted against answer_wait.
  auto answer = co_await expect_opening_answer(*socket, answer_wait, "authenticated",
                                               {.closed = "presence socket closed before authentication",
                                                .timed_out = "timed out waiting for presence authentication",
                                                .refused = "presence authentication failed"});
  if (!answer) co_return std::unexpected(answer.error());
  co_return PresenceSocket(std::move(*socket));
}

asio::awaitable<Result<SessionEvent>> PresenceSocket::next_event() {
  return without_exceptions(event_of(next_json(socket_, presence_closed_message)),
                            "presence socket wait was cancelled");
}

asio::awaitable<Result<std::optional<SessionEvent>>> PresenceSocket::next_event_within(
    Clock::duration limit) {
  return without_exceptions(event_of(next_json_within(socket_, limit, presence_closed_message)),
                            "presence socket wait was cancelled");
}

}  // namespace qx_remote_client_core::websocket
