#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "control_plane/database.hpp"
#include "control_plane/session_events.hpp"

namespace qx_remote_control_plane {

// The notification channel that instances sharing one PostgreSQL store listen on.
inline constexpr std::string_view kEventChannel = "qx_remote_events";

// Sends one message to every instance listening on the channel of the store behind `db`.
Status publish_cluster_event(SqlConnection& db, const nlohmann::json& message);

// SessionEvents for an instance that shares its store with others. A device's presence socket, or a
// session's relay sockets, may sit on another instance than the one where the event happens: each
// event goes to this instance's own sockets at once and to every other instance through the
// database's notification channel, whose listener hands it to `deliver` there.
class ClusterEvents final : public SessionEvents {
 public:
  ClusterEvents(SessionEvents& local, Database& database, std::string instance_id)
      : local_(local), database_(database), instance_id_(std::move(instance_id)) {}

  void notify_device(std::string_view device_id, const nlohmann::json& event) override;
  void end_session(std::string_view session_id) override;
  void close_device(std::string_view device_id) override;

  // Applies a notification from the channel; this instance's own and malformed ones are ignored.
  void deliver(std::string_view payload);

 private:
  void broadcast(nlohmann::json message);

  SessionEvents& local_;
  Database& database_;
  const std::string instance_id_;
};

}  // namespace qx_remote_control_plane
