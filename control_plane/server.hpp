#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane/request_log.hpp"
#include "control_plane/turn_credential_issuer.hpp"
#include "protocol/error.hpp"

namespace qx_remote_control_plane {

// The SQLite store's file in the data directory.
inline constexpr std::string_view kSqliteFileName = "control_plane.sqlite3";

struct ServerOptions {
  std::vector<std::string> listen{"127.0.0.1:8787", "[::1]:8787"};  // ADDR:PORT, port 0 picks one
  std::optional<std::string> metrics_listen;  // ADDR:PORT serving /metrics alone, apart from the API
  LogFormat log_format = LogFormat::Text;
  std::filesystem::path data_dir;                        // holds the SQLite file when `database` is empty
  std::string database;                                  // "sqlite:PATH" or a PostgreSQL connection URI
  std::optional<std::filesystem::path> tls_certificate;  // PEM chain; HTTPS when both are given
  std::optional<std::filesystem::path> tls_key;
  TurnSettings turn;
  unsigned threads = 0;                      // 0: one per core, at least two
  std::function<std::int64_t()> clock;       // Unix seconds; the system clock when empty
  std::chrono::seconds peer_wait{60};        // how long a session socket waits alone for its peer
  std::chrono::seconds consent_window{120};  // how long a target's user has to answer a request
  std::chrono::seconds drain_limit{30};      // how long running relays may go on after SIGTERM
};

// The control plane: HTTP API and WebSockets on Asio worker threads over the store (SQLite, or
// PostgreSQL shared by several instances).
class Server {
 public:
  // Opens the store, binds every listen address and starts serving.
  static qx_remote_protocol::Result<std::unique_ptr<Server>> start(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound "ADDR:PORT" of each listen address, in order (the real port where 0 was asked).
  std::vector<std::string> endpoints() const;
  // The bound "ADDR:PORT" of the metrics address, when there is one.
  std::optional<std::string> metrics_endpoint() const;
  // Stops accepting, closes the sockets, lets requests in flight finish, then stops the threads.
  void stop();
  // Takes the instance out of service: stops accepting and fails the health check at once, lets
  // running session relays go on for up to `limit`, then stops.
  void drain(std::chrono::seconds limit);
  // Blocks until SIGINT or SIGTERM arrives, then drains (limit from the options) and stops.
  void run_until_signalled();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx_remote_control_plane
