/*
 * Turns a device event into JSON text and hands it to the presence hub.
 */
#include "control_plane/live_session_events.hpp"

#include <nlohmann/json.hpp>

namespace qx_remote_control_plane {

void LiveSessionEvents::notify_device(std::string_view device_id, const nlohmann::json& event) {
  presence_.notify(device_id, event.dump());
}

}  // namespace qx_remote_control_plane
