#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/transport/preferred_transport.hpp"
#include "client_core/websocket/send_limit.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// Where a session message came from.
enum class MessageSource { Socket, Channel };

// Reads one session from both of its ends: the session socket and, while the transport is WebRTC,
// the data channel. A wait races the two; a message that the losing read had already taken is kept
// for a later `take`, so nothing read is ever dropped. A read that lost the race only reports that it
// was cancelled, which is not kept: a real socket error or end of channel is reported again by the
// next wait. Which held message a loop takes first is the loop's own rule.
class SessionReader {
 public:
  SessionReader(websocket::SessionConnection& socket, PreferredTransport& transport)
      : socket_(socket), transport_(transport) {}

  // Returns once a message (or a read error) is held from either end, or `limit` passed. Returns at
  // once when one is already held.
  boost::asio::awaitable<void> wait(std::chrono::steady_clock::duration limit);

  bool holds(MessageSource source) const { return held(source).has_value(); }
  bool holds_any() const { return held_socket_ || held_channel_; }
  // The held message of `source`, which must be held; it is held no more.
  qx_remote_protocol::Result<nlohmann::json> take(MessageSource source);

  // After the switch to the relay: whatever the closed channel still held is never read.
  void forget_channel() { held_channel_.reset(); }

  // The data channel takes the short way to the peer, whose loop may see the channel end before the
  // control plane has passed a stop on: the stop goes first on the channel (a failure there leaves
  // the socket's copy, so a channel without room is waited for only briefly), then on the socket
  // within `socket_limit`. The socket's send decides the outcome.
  boost::asio::awaitable<qx_remote_protocol::Status> send_stop(
      const nlohmann::json& stop,
      websocket::SendLimit socket_limit = websocket::SendLimit::within(websocket::default_send_limit));

 private:
  WebRtcTransport* channel() { return std::get_if<WebRtcTransport>(&transport_.choice); }
  const std::optional<qx_remote_protocol::Result<nlohmann::json>>& held(MessageSource source) const {
    return source == MessageSource::Socket ? held_socket_ : held_channel_;
  }
  boost::asio::awaitable<void> read_socket(std::chrono::steady_clock::duration limit);
  boost::asio::awaitable<void> read_channel(WebRtcTransport& channel);

  websocket::SessionConnection& socket_;
  PreferredTransport& transport_;
  std::optional<qx_remote_protocol::Result<nlohmann::json>> held_socket_;
  std::optional<qx_remote_protocol::Result<nlohmann::json>> held_channel_;
};

}  // namespace qx_remote_client_core::transport
