#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/websocket/websocket_connection.hpp"
#include "protocol/error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace qx_remote_client_core::websocket {

// Opens WebSocket connections to the control plane: direct TCP (no proxy) with Nagle off, and for
// "wss" TLS with server-name indication and host-name verification against the trusted roots.
// Copies share one TLS configuration.
class WebSocketConnector {
 public:
  // Trusts exactly the roots compiled into the program (the HTTP client's set).
  static qx_remote_protocol::Result<WebSocketConnector> production();
  // The compiled-in roots plus one more authority (PEM). Only test builds construct this.
  static qx_remote_protocol::Result<WebSocketConnector> with_additional_authority(std::string_view pem);

  // Connects to `url` ("ws://" or "wss://") and completes the upgrade. A non-empty
  // `bearer_ticket` is sent as "authorization: Bearer <ticket>"; a ticket that is not a valid header
  // value fails before any network traffic.
  boost::asio::awaitable<qx_remote_protocol::Result<WebSocketConnection>> open(
      std::string url, std::string bearer_ticket = {}) const;
  // Opens `path` on the control plane: on the origin that answered the client last or, when no TCP
  // connection to it can be made (refused, unreachable, silent for the step limit), once on the
  // next origin, which then becomes the client's last-good origin as after an HTTPS failover. An
  // origin that accepts the connection and then fails the opening is not passed over.
  boost::asio::awaitable<qx_remote_protocol::Result<WebSocketConnection>> open_on(
      const api::ApiClient& api, std::string_view path, std::string bearer_ticket = {}) const;

 private:
  explicit WebSocketConnector(std::shared_ptr<boost::asio::ssl::context> tls) : tls_(std::move(tls)) {}

  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace qx_remote_client_core::websocket
