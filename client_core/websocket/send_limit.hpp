#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// How long one send on a session's transports may wait for the peer to take the message. A peer or
// control plane that stops reading would otherwise hold the sender's loop, and with it the local
// Stop, for as long as it likes. Generous for a slow route: a 1 MiB frame drains in 8 s at 1 Mbit/s.
inline constexpr std::chrono::seconds default_send_limit{10};

// The bound on one send: a deadline, and the local stop request, which ends a wait that has already
// lasted a second (a stuck send, not a slow one). Only a wait is cut short: a send the peer can take now goes
// out even after a stop was requested (the stop message itself, or a last frame).
struct SendLimit {
  std::chrono::steady_clock::time_point deadline;
  // Looked at while the send waits; empty when only the deadline ends the wait.
  std::function<bool()> stop_requested;

  static SendLimit within(std::chrono::steady_clock::duration limit, std::function<bool()> stop = {});
};

// Waits until the limit is reached and returns why, as the error that the send fails with; nothing
// when cancelled first (as the losing side of a race). The stop request is looked at every few
// milliseconds once the send has waited a second.
boost::asio::awaitable<std::optional<qx_remote_protocol::Error>> until_send_limit(SendLimit limit);

}  // namespace qx_remote_client_core::websocket
