#include "control_plane/cluster_events.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace qx_remote_control_plane {

void ClusterEvents::notify_device(std::string_view device_id, const nlohmann::json& event) {
  local_.notify_device(device_id, event);
  broadcast({{"device_id", device_id}, {"event", event}});
}

void ClusterEvents::end_session(std::string_view session_id) {
  local_.end_session(session_id);
  broadcast({{"end_session", session_id}});
}

void ClusterEvents::broadcast(nlohmann::json message) {
  message["from"] = instance_id_;
  // On failure the event is lost for sockets on other instances; their clients give up at their own
  // time limit.
  if (auto sent = publish(message.dump()); !sent) {
    std::fprintf(stderr, "control_plane_event_channel_error=%s\n", sent.error().to_string().c_str());
  }
}

Status ClusterEvents::publish(const std::string& text) {
  auto db = database_.lease();
  if (!db) return std::unexpected(db.error());
  auto notified = (*db)->query_all("SELECT pg_notify(?, ?)", {kEventChannel, text});
  if (!notified) return std::unexpected(notified.error());
  return {};
}

void ClusterEvents::deliver(std::string_view payload) {
  const auto message = nlohmann::json::parse(payload, nullptr, false);
  if (!message.is_object() || message.value("from", "") == instance_id_) return;
  const auto device = message.find("device_id");
  const auto event = message.find("event");
  if (device != message.end() && device->is_string() && event != message.end() && event->is_object()) {
    local_.notify_device(device->get_ref<const std::string&>(), *event);
  }
  const auto session = message.find("end_session");
  if (session != message.end() && session->is_string())
    local_.end_session(session->get_ref<const std::string&>());
}

}  // namespace qx_remote_control_plane
