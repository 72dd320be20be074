#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "control_plane/database.hpp"

namespace qx_remote_control_plane {

class Metrics;
class SessionEvents;
class TurnCredentialIssuer;

// What the request handlers work with: the store, the clock, and the live parts of the server
// (presence sockets, relays, TURN credentials, metrics) behind small interfaces.
struct ServiceContext {
  Database& database;
  std::function<std::int64_t()> clock;  // Unix seconds
  SessionEvents& events;
  const TurnCredentialIssuer& turn;
  const std::atomic<bool>& draining;  // the health check fails while the instance drains
  Metrics& metrics;
  std::int64_t consent_window_seconds;  // how long a target's user has to answer a request
};

}  // namespace qx_remote_control_plane
