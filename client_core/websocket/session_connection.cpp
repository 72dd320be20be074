/*
 * Opens a session socket with a ticket and then carries JSON messages both ways over it. The
 * ticket goes along with the opening request, so this end sends no message of its own before the
 * "ready" that await_ready requires. Afterwards next and next_within read, and send serializes and
 * writes, all on the one socket_ that the object owns.
 */
#include "client_core/websocket/session_connection.hpp"

#include "client_core/websocket/awaitable_result.hpp"
#include "client_core/websocket/json_message.hpp"
#include "client_core/websocket/message_reading.hpp"
#include "client_core/websocket/websocket_url.hpp"

namespace qx_remote_client_core::websocket {

namespace asio = boost::asio;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* session_closed_message = "session socket closed";

}  // namespace

asio::awaitable<Result<SessionConnection>> SessionConnection::connect(const api::ApiClient& api,
                                                                      std::string ticket) {
  auto connector = WebSocketConnector::production();
  if (!connector) return already_failed<SessionConnection>(connector.error());
  return connect(api, std::move(ticket), std::move(*connector));
}

asio::awaitable<Result<SessionConnection>> SessionConnection::connect(const api::ApiClient& api,
                                                                      std::string ticket,
                                                                      WebSocketConnector connector,
                                                                      Clock::duration ready_wait) {
  return without_exceptions(
      await_ready(connector.open_on(api, session_socket_path, std::move(ticket)), ready_wait),
      "session socket opening was cancelled");
}

// The connection is wrapped in a SessionConnection after "ready" and not before; on each failure
// the local socket is dropped and thereby closed.
asio::awaitable<Result<SessionConnection>> SessionConnection::await_ready(
    asio::awaitable<Result<WebSocketConnection>> opening, Clock::duration ready_wait) {
  auto socket = co_await std::move(opening);
  if (!socket) co_return std::unexpected(socket.error());
  auto ready =
      co_await expect_opening_answer(*socket, ready_wait, "ready",
                                     {.closed = "session socket closed before ready",
                                      .timed_out = "timed out waiting for the session socket to be ready",
                                      .refused = "session ticket was not accepted"});
  if (!ready) co_return std::unexpected(ready.error());
  co_return SessionConnection(std::move(*socket));
}

asio::awaitable<Result<nlohmann::json>> SessionConnection::next() {
  return without_exceptions(next_json(socket_, session_closed_message), "session socket wait was cancelled");
}

// An empty optional means that the limit passed and the socket is still usable; an ended socket is
// an error instead.
asio::awaitable<Result<std::optional<nlohmann::json>>> SessionConnection::next_within(Clock::duration limit) {
  return without_exceptions(next_json_within(socket_, limit, session_closed_message),
                            "session socket wait was cancelled");
}

// The message is serialized during the call, so the reference need not outlive it. The limit's
// deadline is also fixed at the call: with the default 10 s, a result first awaited 3 s later has
// 7 s left.
asio::awaitable<Status> SessionConnection::send(const nlohmann::json& message, SendLimit limit) {
  auto text = compact_json_message(message);
  if (!text) return already_failed<void>(text.error());
  return socket_.send_text(std::move(*text), std::move(limit));
}

}  // namespace qx_remote_client_core::websocket
