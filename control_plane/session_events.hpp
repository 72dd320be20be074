#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// The live side of the server as the request handlers see it: presence sockets and session relays.
// Whether a device is online at all is in the store (presence_store.hpp), where every instance sees it.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // Pushes an event to every presence socket of the device.
  virtual void notify_device(std::string_view device_id, const nlohmann::json& event) = 0;
  // Closes the session's relay sockets.
  virtual void end_session(std::string_view session_id) = 0;
  // Closes every presence socket of the device (it was revoked).
  virtual void close_device(std::string_view device_id) = 0;
};

}  // namespace qx_remote_control_plane
