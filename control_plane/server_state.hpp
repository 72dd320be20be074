#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "control_plane/cluster_events.hpp"
#include "control_plane/database.hpp"
#include "control_plane/live_session_events.hpp"
#include "control_plane/metrics.hpp"
#include "control_plane/presence_hub.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/service_context.hpp"
#include "control_plane/session_relay.hpp"
#include "control_plane/turn_credential_issuer.hpp"

namespace qx_remote_control_plane {

// Everything the connections of one server share. Lives as long as the server's threads.
struct ServerState {
  ServerState(std::unique_ptr<Database> store, TurnSettings turn_settings,
              std::function<std::int64_t()> clock, std::chrono::seconds peer_wait_limit,
              std::chrono::seconds consent_window)
      : peer_wait(peer_wait_limit),
        instance_id(random_uuid()),
        database(std::move(store)),
        turn(std::move(turn_settings)),
        events(presence, relay),
        cluster(database->kind() == Database::Kind::Postgresql
                    ? std::make_unique<ClusterEvents>(events, *database, instance_id)
                    : nullptr),
        context{*database,
                std::move(clock),
                cluster ? static_cast<SessionEvents&>(*cluster) : events,
                turn,
                draining,
                metrics,
                consent_window.count()} {
    database->set_observer(&metrics);
  }

  // First: everything below may report to it until it goes.
  Metrics metrics;
  const std::chrono::seconds peer_wait;
  // Names this run of the server in the shared store (its presence rows) and on the event channel.
  const std::string instance_id;
  std::unique_ptr<Database> database;
  TurnCredentialIssuer turn;
  PresenceHub presence;
  SessionRelay relay;
  LiveSessionEvents events;  // this instance's sockets
  // Present when the store is shared: events then reach the other instances' sockets as well.
  std::unique_ptr<ClusterEvents> cluster;
  ServiceContext context;
  std::atomic<int> requests_in_flight{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> draining{false};
};

}  // namespace qx_remote_control_plane
