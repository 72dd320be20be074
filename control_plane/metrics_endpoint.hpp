#pragma once

#include "control_plane/api_types.hpp"
#include "control_plane/server_state.hpp"

namespace qx_remote_control_plane {

// The one resource of the metrics address: GET /metrics in the Prometheus text format. The session
// counts are read from the store for each scrape.
ApiResponse answer_metrics_request(ServerState& state, const ApiRequest& request);

}  // namespace qx_remote_control_plane
