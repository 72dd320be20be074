#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/websocket/send_limit.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// The session socket as the negotiation and the relay see it: one JSON message at a time in each
// direction. `next` skips frames that carry no program data, returns a text that is not JSON as
// the parser's error and "session socket closed" at the end. Both operations stop with an error
// when their coroutine is cancelled, which is how time limits are put on them; `send` also fails
// when its limit is reached first.
class SignalConnection {
 public:
  virtual ~SignalConnection() = default;
  virtual boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next() = 0;
  virtual boost::asio::awaitable<qx_remote_protocol::Status> send(
      nlohmann::json message,
      websocket::SendLimit limit = websocket::SendLimit::within(websocket::default_send_limit)) = 0;
};

}  // namespace qx_remote_client_core::transport
