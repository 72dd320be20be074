/*
 * Spreads socket events to the instances that share a store. Each override acts on the local
 * sockets first and then broadcasts a JSON message tagged with this instance's id. On the
 * receiving side `deliver` recognises the kind of message by its keys and calls the local sockets
 * directly; going through the overrides there would broadcast it again without end.
 */
#include "control_plane/cluster_events.hpp"

#include <nlohmann/json.hpp>

#include "control_plane/request_log.hpp"

namespace qx_remote_control_plane {

void ClusterEvents::notify_device(std::string_view device_id, const nlohmann::json& event) {
  local_.notify_device(device_id, event);
  broadcast({{"device_id", device_id}, {"event", event}});
}

void ClusterEvents::end_session(std::string_view session_id) {
  local_.end_session(session_id);
  broadcast({{"end_session", session_id}});
}

void ClusterEvents::close_device(std::string_view device_id) {
  local_.close_device(device_id);
  broadcast({{"close_device", device_id}});
}

// PostgreSQL holds a notification back until its transaction commits, so one sent inside a
// transaction that rolls back is never heard.
Status publish_cluster_event(SqlConnection& db, const nlohmann::json& message) {
  auto notified = db.query_all("SELECT pg_notify(?, ?)", {kEventChannel, message.dump()});
  if (!notified) return std::unexpected(notified.error());
  return {};
}

void ClusterEvents::broadcast(nlohmann::json message) {
  // Listeners hear their own notifications too; this mark lets `deliver` skip an event that was
  // already applied locally.
  message["from"] = instance_id_;
  auto db = database_.lease();
  auto sent = db ? publish_cluster_event(**db, message) : Status(std::unexpect, db.error());
  // On failure the event is lost for sockets on other instances; their clients give up at their own
  // time limit.
  if (!sent) log_error("control_plane_event_channel_error", sent.error().to_string());
}

void ClusterEvents::deliver(std::string_view payload) {
  // Parsing without exceptions yields a discarded value for malformed text, which is not an object
  // and so is dropped below.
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
  const auto revoked = message.find("close_device");
  if (revoked != message.end() && revoked->is_string())
    local_.close_device(revoked->get_ref<const std::string&>());
}

}  // namespace qx_remote_control_plane
