#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_core/websocket/send_limit.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// One thing taken from a socket: a data message, the end of the socket, or a time limit passing.
// Pings, pongs and close frames never show up here; the WebSocket layer answers them.
struct Incoming {
  enum class Kind { Text, Binary, Closed, TimeLimit };
  Kind kind = Kind::Closed;
  std::string data;
};

// An open client WebSocket. A background reader on the connection's own strand takes messages off
// the socket as they arrive (so pings are answered even while nobody waits) into a small queue;
// `receive` takes them from that queue. Waiting with a limit or being cancelled therefore never
// loses a message or leaves the socket half-read. Closed (with a close frame) when dropped.
// One task at a time may call receive and one may call send; the connection may be used from any
// thread of the runtime.
class WebSocketConnection {
 public:
  struct State;

  explicit WebSocketConnection(std::shared_ptr<State> state);
  WebSocketConnection(WebSocketConnection&&) noexcept = default;
  WebSocketConnection& operator=(WebSocketConnection&& other) noexcept;
  ~WebSocketConnection();

  // The next message, or Closed once the peer closed the socket (again on every later call). A
  // transport or TLS error is returned as an error, likewise repeated. With a `limit`, TimeLimit
  // when nothing arrived in that time; a message arriving at that moment stays queued.
  boost::asio::awaitable<qx_remote_protocol::Result<Incoming>> receive(
      std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  // Sends one text message and returns once the socket has accepted all of it. When the limit is
  // reached first, the send fails and the socket is closed: it may hold part of the message, so
  // nothing more can follow on it (every later send and receive fails too).
  boost::asio::awaitable<qx_remote_protocol::Status> send_text(
      std::string text, SendLimit limit = SendLimit::within(default_send_limit));

  // Ends the socket with the close handshake and returns once the peer answered it, so that the
  // peer has read everything sent before; or, when it does not answer within `limit`, once the
  // socket is closed without waiting. Nothing may be received or sent afterwards.
  boost::asio::awaitable<void> finish(std::chrono::steady_clock::duration limit);

 private:
  void close();

  std::shared_ptr<State> state_;
};

}  // namespace qx_remote_client_core::websocket
