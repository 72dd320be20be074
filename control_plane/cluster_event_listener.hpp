#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "control_plane/cluster_events.hpp"

namespace qx_remote_control_plane {

// Listens on the store's notification channel for as long as the server runs, handing each
// notification to `events`. A lost connection is opened again after a fixed pause; what was sent
// in between is missed.
boost::asio::awaitable<void> listen_for_cluster_events(std::string uri, ClusterEvents& events);

}  // namespace qx_remote_control_plane
