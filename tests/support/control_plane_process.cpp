/*
 * Runs the control plane executable as a child process and learns from its output which port it
 * got. The constructor starts the process and blocks until the port is known and the health check
 * succeeds, or leaves the collected output in failure_. Later calls work on that same child, while
 * admin commands run in a process of their own. Destruction goes through stop().
 */
#include "tests/support/control_plane_process.hpp"

#include "tests/support/loopback_http.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

namespace qx_remote_test {

namespace {

// Covers the whole start: both the wait for the listening line and the wait for a healthy answer.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(15);

// The port from the server's "<marker>http(s)://127.0.0.1:<port>" line; 0 until that line has been
// written.
std::uint16_t listening_port(const std::string& output,
                             std::string_view marker = "control_plane_listening=") {
  static constexpr std::string_view host = "127.0.0.1:";
  const auto line = output.find(marker);
  if (line == std::string::npos) return 0;
  const auto address = output.find(host, line + marker.size());
  const auto end = output.find('\n', line);
  // An address found beyond the end of the marker's line belongs to other output and does not
  // count.
  if (address == std::string::npos || end == std::string::npos || address > end) return 0;
  unsigned port = 0;
  for (auto digit = address + host.size(); digit < end && output[digit] >= '0' && output[digit] <= '9';
       ++digit)
    port = port * 10 + static_cast<unsigned>(output[digit] - '0');
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

ControlPlaneProcess::ControlPlaneProcess(Options options) {
  if (options.data_dir.empty()) {
    temporary_ = std::make_unique<TemporaryDirectory>();
    data_dir_ = temporary_->path() / "state";
  } else {
    data_dir_ = options.data_dir;
  }
  // Port 0 makes the system pick a free port, which is why the real one has to be read from the
  // output.
  std::vector<std::string> argv{QX_CONTROL_PLANE_EXECUTABLE, "--listen", "127.0.0.1:0", "--threads", "2"};
  // A store named on the command line replaces the data directory.
  if (std::find(options.arguments.begin(), options.arguments.end(), "--database") ==
      options.arguments.end()) {
    argv.insert(argv.end(), {"--data-dir", data_dir_.string()});
  }
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  // Replaces a PATH the caller may have put in the environment.
  options.environment["PATH"] = inherited_path();
  process_ = std::make_unique<SpawnedProcess>(argv, options.environment);

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_ == 0) port_ = listening_port(process_->standard_output());
    if (port_ != 0 && loopback_healthy(port_)) return;
    // Doubles as the pause between polls: up to 50 ms, cut short when the process exits, after
    // which waiting longer is pointless.
    if (process_->wait_for_exit(std::chrono::milliseconds(50))) break;
  }
  failure_ = "control plane did not start: " + process_->standard_output() + process_->standard_error();
}

ControlPlaneProcess::~ControlPlaneProcess() {
  stop();
}

std::uint16_t ControlPlaneProcess::metrics_port() const {
  return listening_port(process_->standard_output(), "control_plane_metrics_listening=");
}

// Names no data directory or database of its own, so the arguments must say which store the
// command works on.
Completed ControlPlaneProcess::run_admin(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{QX_CONTROL_PLANE_EXECUTABLE, "admin"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_to_completion(argv, {{"PATH", inherited_path()}});
}

std::string ControlPlaneProcess::standard_output() const {
  return process_->standard_output();
}
std::string ControlPlaneProcess::standard_error() const {
  return process_->standard_error();
}

void ControlPlaneProcess::kill() {
  process_->kill();
}

// An empty result means either that the process did not start or that it outlasted kStopLimit and
// was killed.
std::optional<int> ControlPlaneProcess::stop() {
  if (!process_->started()) return std::nullopt;
  process_->send_signal(SIGTERM);
  auto status = process_->wait_for_exit(kStopLimit);
  if (!status) process_->kill();
  return status;
}

}  // namespace qx_remote_test
