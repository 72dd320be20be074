#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "control_plane/server.hpp"
#include "tests/control_plane/test_client.hpp"
#include "tests/support/postgresql_database.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_control_plane_test {

// Our server in the test process on a free loopback port, with a clock the test can move forward.
// Its store is SQLite in a temporary directory, or a fresh PostgreSQL database when the run has a
// PostgreSQL server (the suites registered for both stores).
class InProcessServer {
 public:
  explicit InProcessServer(qx_remote_control_plane::TurnSettings turn = {},
                           std::chrono::seconds peer_wait = std::chrono::seconds(60));
  // One of several instances on a shared PostgreSQL database.
  explicit InProcessServer(const qx_remote_test::PostgresqlDatabase& shared);
  ~InProcessServer();

  const Origin& origin() const { return origin_; }
  std::int64_t now() const;
  void advance(std::int64_t seconds) { offset_ += seconds; }
  // From here on the clock moves only by `advance`: a test that signs at the exact edge of the
  // server's time window must not see a second tick over before the server checks it.
  void stop_clock();
  std::function<std::int64_t()> clock() const {
    return [this] { return now(); };
  }
  TestDevice device() const { return TestDevice(origin_, clock()); }
  // A device that registered under this name (the registration is checked).
  TestDevice registered(const std::string& name) const;
  // Stops and starts the server again on the same data directory and port.
  void restart();
  // Takes the instance out of service as on SIGTERM (see Server::drain).
  void drain(std::chrono::seconds limit) { server_->drain(limit); }

 private:
  void start();

  qx_remote_control_plane::TurnSettings turn_;
  std::chrono::seconds peer_wait_;
  qx_remote_test::TemporaryDirectory data_;
  std::unique_ptr<qx_remote_test::PostgresqlDatabase> postgresql_;
  std::string database_;  // empty: SQLite in data_
  std::atomic<std::int64_t> offset_{0};
  std::atomic<std::int64_t> stopped_at_{0};  // the wall-clock reading it stands at; 0 while it runs
  std::unique_ptr<qx_remote_control_plane::Server> server_;
  Origin origin_;
};

}  // namespace qx_remote_control_plane_test
