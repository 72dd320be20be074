#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/transport/signal_connection.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// The session's open socket as the negotiation and the relay use it. Borrows the connection, which
// must outlive it. A cancelled `next` or `send` ends with the socket's "cancelled" error; a message
// that arrived just as `next` was cancelled may be lost, which only happens when the negotiation is
// abandoned anyway.
class SessionSignalConnection final : public SignalConnection {
 public:
  explicit SessionSignalConnection(websocket::SessionConnection& session) : session_(session) {}

  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next() override;
  boost::asio::awaitable<qx_remote_protocol::Status> send(
      nlohmann::json message,
      websocket::SendLimit limit = websocket::SendLimit::within(websocket::default_send_limit)) override;

 private:
  websocket::SessionConnection& session_;
};

}  // namespace qx_remote_client_core::transport
