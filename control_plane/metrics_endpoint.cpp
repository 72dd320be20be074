/*
 * Answers requests on the metrics address: it checks path and method, gathers the session figures
 * into a snapshot and has Metrics render them.
 */
#include "control_plane/metrics_endpoint.hpp"

#include "control_plane/router.hpp"

namespace qx_remote_control_plane {

namespace {
constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";
}  // namespace

ApiResponse answer_metrics_request(ServerState& state, const ApiRequest& request) {
  if (request.path != "/metrics") return ApiResponse{404, error_body("not found"), {}, "unmatched"};
  // HEAD is handled like GET here, with the body filled in as well.
  if (request.method != "GET" && request.method != "HEAD") {
    return ApiResponse{405, error_body("method not allowed"), {}, "/metrics"};
  }
  Metrics::Snapshot snapshot;
  snapshot.relayed_sessions = state.relay.active();
  // Without the store the scrape still answers; the failure shows in the database error counter.
  if (auto db = state.database->lease()) {
    // If the lease or the query fails, the map stays empty and exposition reports every state as
    // zero.
    if (auto rows = (*db)->query_all("SELECT state, COUNT(*) FROM sessions GROUP BY state")) {
      for (const SqlRow& row : *rows) snapshot.sessions_by_state[row.text(0)] = row.integer(1);
    }
  }
  ApiResponse answer{200, state.metrics.exposition(snapshot), {}, "/metrics"};
  answer.content_type = kExpositionType;
  return answer;
}

}  // namespace qx_remote_control_plane
