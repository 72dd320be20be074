#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// What one instance counts for the operator's monitoring, and its exposition in the Prometheus text
// format. Every method may be called from any thread.
class Metrics final : public QueryObserver {
 public:
  Metrics();
  ~Metrics() override;
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // `route` is the route's pattern ("/v1/sessions/{session}/accept"), never the path as sent, so
  // that the number of series stays bounded.
  void request_served(std::string_view route, int status, double seconds);
  // A signed request, presence authentication, registration or session ticket was refused.
  void authentication_refused(std::string_view reason);
  void rate_limited(std::string_view limit);
  void presence_socket_opened();
  void presence_socket_closed();
  void relayed(std::size_t bytes);
  void query_ran(double seconds, bool failed) override;

  // Values read when the scrape comes rather than counted as they happen.
  struct Snapshot {
    std::map<std::string, std::int64_t> sessions_by_state;  // in the whole store
    std::size_t relayed_sessions = 0;                       // with a socket on this instance
  };
  std::string exposition(const Snapshot& snapshot);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx_remote_control_plane
