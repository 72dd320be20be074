#pragma once

#include <atomic>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_core/transport/preferred_transport.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "controller/desktop/command.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/ephemeral_secret.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// Everything the streaming loop works on; the session owns it and outlives the loop.
struct StreamingSession {
  std::string session_id;
  qx_remote_client_core::websocket::SessionConnection& socket;
  qx_remote_client_core::transport::PreferredTransport& transport;
  qx_remote_protocol::SessionCiphers& ciphers;
  bool input_granted = false;
  CommandReceiver& commands;
  const EventSender& events;
  const std::atomic<bool>& cancel;
};

// Streams until either side stops (success: the orderly end follows) or a failure ends the session:
// keepalives every 3 s, the user's stop, the window's input, and every frame as `RemoteFrame`.
boost::asio::awaitable<qx_remote_protocol::Status> stream_frames(const StreamingSession& session);

}  // namespace qx_remote_controller::desktop
