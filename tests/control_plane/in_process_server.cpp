/*
 * Runs the control-plane server inside the test process, on a private PostgreSQL database when one
 * is available or on one shared by the caller. Port, data directory, database and clock belong to
 * this object, not to the server, so they outlast a restart.
 */
#include "tests/control_plane/in_process_server.hpp"

#include <gtest/gtest.h>

#include "protocol/hashing.hpp"

namespace qx_remote_control_plane_test {

InProcessServer::InProcessServer(qx_remote_control_plane::TurnSettings turn, std::chrono::seconds peer_wait)
    : turn_(std::move(turn)), peer_wait_(peer_wait) {
  if (qx_remote_test::PostgresqlDatabase::available()) {
    postgresql_ = std::make_unique<qx_remote_test::PostgresqlDatabase>();
    database_ = postgresql_->uri();
  }
  start();
}

InProcessServer::InProcessServer(const qx_remote_test::PostgresqlDatabase& shared)
    : peer_wait_(std::chrono::seconds(60)), database_(shared.uri()) {
  start();
}

InProcessServer::~InProcessServer() {
  if (server_) server_->stop();
}

std::int64_t InProcessServer::now() const {
  // Zero marks a running clock. The value is read once so that the test and the sum agree.
  const std::int64_t stopped_at = stopped_at_.load();
  if (stopped_at != 0) return stopped_at + offset_.load();
  return static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp()) + offset_.load();
}

void InProcessServer::stop_clock() {
  // Stored without the offset, which now() adds itself; including it here would count it twice.
  stopped_at_ = static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp());
}

void InProcessServer::start() {
  qx_remote_control_plane::ServerOptions options;
  // A restart keeps the port, so that test devices keep their origin.
  options.listen = {"127.0.0.1:" + std::to_string(origin_.port)};
  options.data_dir = data_.path() / "state";
  options.database = database_;
  options.turn = turn_;
  options.threads = 2;
  options.clock = clock();
  options.peer_wait = peer_wait_;
  auto started = qx_remote_control_plane::Server::start(std::move(options));
  if (!started) {
    ADD_FAILURE() << started.error().to_string();
    return;
  }
  server_ = std::move(*started);
  const std::string endpoint = server_->endpoints().front();
  origin_.port = static_cast<unsigned short>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

void InProcessServer::restart() {
  server_->stop();
  // The old server is destroyed before its successor takes over the same port and data directory.
  server_.reset();
  start();
}

TestDevice InProcessServer::registered(const std::string& name) const {
  TestDevice device = this->device();
  const HttpAnswer answer = device.register_as(name);
  EXPECT_EQ(answer.status, 200) << answer.text;
  return device;
}

}  // namespace qx_remote_control_plane_test
