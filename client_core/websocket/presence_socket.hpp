#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/store/device_record.hpp"
#include "client_core/websocket/session_event.hpp"
#include "client_core/websocket/websocket_connection.hpp"
#include "client_core/websocket/websocket_connector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// The controller's presence socket ("/v1/ws/presence"), authenticated by the device's signature:
// it tells, as events, whether a target accepted or rejected a session request. Closed when dropped.
class PresenceSocket {
 public:
  // How long the control plane may take to answer the authentication.
  static constexpr std::chrono::seconds authentication_limit{60};

  // Opens the socket on the origin that answered the client last (or, when that one cannot be
  // reached, on the next: WebSocketConnector::open_on), sends presence_auth_message and requires
  // "authenticated" as the first message.
  static boost::asio::awaitable<qx_remote_protocol::Result<PresenceSocket>> open(
      const api::ApiClient& api, const store::DeviceRecord& record);
  // The same through a given connector and with a given bound on the authentication answer.
  static boost::asio::awaitable<qx_remote_protocol::Result<PresenceSocket>> open(
      const api::ApiClient& api, const store::DeviceRecord& record, WebSocketConnector connector,
      std::chrono::steady_clock::duration answer_wait = authentication_limit);

  // The next event; binary messages are skipped; "presence socket closed" once the socket ended.
  boost::asio::awaitable<qx_remote_protocol::Result<SessionEvent>> next_event();
  // As next_event, but nothing when no event came within `limit` (an event arriving as the limit
  // passes is kept for the following call).
  boost::asio::awaitable<qx_remote_protocol::Result<std::optional<SessionEvent>>> next_event_within(
      std::chrono::steady_clock::duration limit);

 private:
  explicit PresenceSocket(WebSocketConnection socket) : socket_(std::move(socket)) {}

  static boost::asio::awaitable<qx_remote_protocol::Result<PresenceSocket>> authenticate(
      boost::asio::awaitable<qx_remote_protocol::Result<WebSocketConnection>> opening,
      std::string auth_message, std::chrono::steady_clock::duration answer_wait);

  WebSocketConnection socket_;
};

}  // namespace qx_remote_client_core::websocket
