/*
 * Routes session events to the live connections: messages to a device and the closing of its
 * sockets go to the presence hub, the end of a session to the relay.
 */
#pragma once

#include "control_plane/presence_hub.hpp"
#include "control_plane/session_events.hpp"
#include "control_plane/session_relay.hpp"

namespace qx_remote_control_plane {

// SessionEvents over the server's presence sockets and relays.
class LiveSessionEvents final : public SessionEvents {
 public:
  LiveSessionEvents(PresenceHub& presence, SessionRelay& relay) : presence_(presence), relay_(relay) {}
  void notify_device(std::string_view device_id, const nlohmann::json& event) override;
  void end_session(std::string_view session_id) override { relay_.end(session_id); }
  void close_device(std::string_view device_id) override { presence_.close_device(device_id); }

 private:
  // Held by reference and not owned: both must outlive this object.
  PresenceHub& presence_;
  SessionRelay& relay_;
};

}  // namespace qx_remote_control_plane
