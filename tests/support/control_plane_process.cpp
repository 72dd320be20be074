#include "tests/support/control_plane_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

namespace qx_remote_test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(15);

// The port from the server's "control_plane_listening=http(s)://127.0.0.1:<port>" line; 0 until
// that line has been written.
std::uint16_t listening_port(const std::string& output) {
  static constexpr std::string_view marker = "control_plane_listening=";
  static constexpr std::string_view host = "127.0.0.1:";
  const auto line = output.find(marker);
  if (line == std::string::npos) return 0;
  const auto address = output.find(host, line + marker.size());
  const auto end = output.find('\n', line);
  if (address == std::string::npos || end == std::string::npos || address > end) return 0;
  unsigned port = 0;
  for (auto digit = address + host.size(); digit < end && output[digit] >= '0' && output[digit] <= '9';
       ++digit)
    port = port * 10 + static_cast<unsigned>(output[digit] - '0');
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// One plain HTTP/1.0 GET of /healthz; true on a 200 answer.
bool healthy(std::uint16_t port) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{2, 0};
  ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(socket_fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[256];
      const ssize_t received = ::recv(socket_fd, buffer, sizeof buffer, 0);
      if (received > 0) answer.assign(buffer, static_cast<std::size_t>(received));
    }
  }
  ::close(socket_fd);
  return answer.starts_with("HTTP/1.0 200") || answer.starts_with("HTTP/1.1 200");
}

}  // namespace

ControlPlaneProcess::ControlPlaneProcess(Options options) {
  if (options.data_dir.empty()) {
    temporary_ = std::make_unique<TemporaryDirectory>();
    data_dir_ = temporary_->path() / "state";
  } else {
    data_dir_ = options.data_dir;
  }
  std::vector<std::string> argv{QX_CONTROL_PLANE_EXECUTABLE,
                                "--listen",
                                "127.0.0.1:0",
                                "--data-dir",
                                data_dir_.string(),
                                "--threads",
                                "2"};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  options.environment["PATH"] = inherited_path();
  process_ = std::make_unique<SpawnedProcess>(argv, options.environment);

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_ == 0) port_ = listening_port(process_->standard_output());
    if (port_ != 0 && healthy(port_)) return;
    if (process_->wait_for_exit(std::chrono::milliseconds(50))) break;
  }
  failure_ = "control plane did not start: " + process_->standard_output() + process_->standard_error();
}

ControlPlaneProcess::~ControlPlaneProcess() {
  stop();
}

std::string ControlPlaneProcess::standard_output() const {
  return process_->standard_output();
}
std::string ControlPlaneProcess::standard_error() const {
  return process_->standard_error();
}

std::optional<int> ControlPlaneProcess::stop() {
  if (!process_->started()) return std::nullopt;
  process_->send_signal(SIGTERM);
  auto status = process_->wait_for_exit(kStopLimit);
  if (!status) process_->kill();
  return status;
}

}  // namespace qx_remote_test
