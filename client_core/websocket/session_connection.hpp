#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/websocket/websocket_connection.hpp"
#include "client_core/websocket/websocket_connector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// One open session socket ("/v1/ws/session"): the signalling channel of a session and, without
// WebRTC, its encrypted relay. Used by one task at a time; closed when dropped.
class SessionConnection {
 public:
  // How long the control plane may take to accept the ticket with "ready".
  static constexpr std::chrono::seconds ready_limit{60};

  // Opens the session socket on the origin that answered the client last (or, when that one cannot
  // be reached, on the next: WebSocketConnector::open_on), with the ticket as
  // "authorization: Bearer <ticket>", and waits for the control plane's "ready".
  static boost::asio::awaitable<qx_remote_protocol::Result<SessionConnection>> connect(
      const api::ApiClient& api, std::string ticket);
  // The same through a given connector (tests add their certificate authority this way) and with a
  // given bound on the wait for "ready".
  static boost::asio::awaitable<qx_remote_protocol::Result<SessionConnection>> connect(
      const api::ApiClient& api, std::string ticket, WebSocketConnector connector,
      std::chrono::steady_clock::duration ready_wait = ready_limit);

  // The next JSON message; binary messages are skipped. "session socket closed" once the socket
  // ended. No time limit: cancelling it (or racing it) may drop a message that arrives at that very
  // moment, so bounded waits use next_within.
  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next();
  // As next, but nothing (an empty optional) when no message came within `limit`. A message that
  // arrives as the limit passes is kept for the following call.
  boost::asio::awaitable<qx_remote_protocol::Result<std::optional<nlohmann::json>>> next_within(
      std::chrono::steady_clock::duration limit);

  // How long the end of a session waits for the control plane to answer the close handshake: a few
  // round trips on a slow or busy route. A control plane that has stopped reading is not waited for.
  static constexpr std::chrono::seconds close_limit{2};

  // Sends the value as one compact text message; returns once the socket has taken all of it, or
  // fails when `limit` is reached first (the socket is then closed, WebSocketConnection::send_text).
  boost::asio::awaitable<qx_remote_protocol::Status> send(
      const nlohmann::json& message, SendLimit limit = SendLimit::within(default_send_limit));

  // Closes the socket once the control plane has read all that was sent on it (or after
  // close_limit): a stop sent just before then reaches the peer ahead of the session's end at the
  // control plane.
  boost::asio::awaitable<void> finish() { return socket_.finish(close_limit); }

 private:
  explicit SessionConnection(WebSocketConnection socket) : socket_(std::move(socket)) {}

  static boost::asio::awaitable<qx_remote_protocol::Result<SessionConnection>> await_ready(
      boost::asio::awaitable<qx_remote_protocol::Result<WebSocketConnection>> opening,
      std::chrono::steady_clock::duration ready_wait);

  WebSocketConnection socket_;
};

}  // namespace qx_remote_client_core::websocket
