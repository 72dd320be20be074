#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// Our control plane: the real qx_remote_control_plane executable on a free loopback port with its
// own temporary data directory, ready once /healthz answered; stopped by process id (SIGTERM, then
// SIGKILL) when the object goes away. A test program that uses it adds
// `add_dependencies(<test> qx_remote_control_plane)` so that the executable is built first.
class ControlPlaneProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;         // more options, e.g. {"--turn-url", "turn:..."}
    std::filesystem::path data_dir;             // empty: a fresh temporary directory
    SpawnedProcess::Environment environment{};  // besides PATH, e.g. sanitizer options
  };

  ControlPlaneProcess() : ControlPlaneProcess(Options{}) {}
  explicit ControlPlaneProcess(Options options);
  ~ControlPlaneProcess();
  ControlPlaneProcess(const ControlPlaneProcess&) = delete;
  ControlPlaneProcess& operator=(const ControlPlaneProcess&) = delete;

  // Empty when the server answered /healthz; otherwise what went wrong, with its output.
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }
  // The port of the metrics address, when the arguments asked for one ("--metrics-listen").
  std::uint16_t metrics_port() const;
  int pid() const { return process_->pid(); }
  // "http://127.0.0.1:<port>", the form the client's base URLs take.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::string standard_output() const;
  std::string standard_error() const;
  // The operator's command, `qx_remote_control_plane admin <arguments>`, run to its end.
  static Completed run_admin(const std::vector<std::string>& arguments);
  // SIGKILL: the instance dies without a word.
  void kill();
  // SIGTERM and wait for the clean shutdown; the exit status, or nothing when it had to be killed.
  std::optional<int> stop();

 private:
  std::unique_ptr<TemporaryDirectory> temporary_;
  std::filesystem::path data_dir_;
  std::unique_ptr<SpawnedProcess> process_;
  std::uint16_t port_ = 0;
  std::string failure_;
};

}  // namespace qx_remote_test
