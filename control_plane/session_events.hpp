#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// The live side of the server as the request handlers see it: presence sockets and session relays.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // True while the device holds an authenticated presence socket.
  virtual bool has_presence(std::string_view device_id) const = 0;
  // Pushes an event to every presence socket of the device.
  virtual void notify_device(std::string_view device_id, const nlohmann::json& event) = 0;
  // Closes the session's relay sockets.
  virtual void end_session(std::string_view session_id) = 0;
};

}  // namespace qx_remote_control_plane
