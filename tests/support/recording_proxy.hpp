#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx_remote_test {

// A TCP forwarder that stands where clients expect a server and keeps every byte the server sent
// back, one recording per connection: what anyone on the path between them could read.
// Listens on `address:port` (IPv4) and forwards each connection to 127.0.0.1:`upstream_port`.
class RecordingProxy {
 public:
  RecordingProxy(const std::string& address, std::uint16_t port, std::uint16_t upstream_port);
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  // Empty when it listens.
  const std::string& failure() const { return failure_; }
  // What the server sent on each connection so far, in the order the connections were accepted.
  std::vector<std::string> served() const;

 private:
  void accept_connections();
  void forward(int client, std::size_t recording);

  std::uint16_t upstream_port_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string failure_;
  mutable std::mutex mutex_;
  std::vector<std::string> recordings_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qx_remote_test
