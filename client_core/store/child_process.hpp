#pragma once

#include <span>
#include <string>
#include <vector>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// A helper program run as an argument vector (never through a shell), found on PATH. The child
// inherits no descriptor of ours except the three standard streams we give it.
class ChildProcess {
 public:
  enum class Input { Empty, Pipe };  // /dev/null, or a pipe we write to
  enum class Output { Discard, Capture };

  // Fails with the operating-system cause when the program cannot be started (also when it is
  // not on PATH).
  static qx_remote_protocol::Result<ChildProcess> spawn(const std::vector<std::string>& argv, Input input,
                                                        Output output);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // closes our pipe ends and reaps the child if nobody waited

  bool has_stdin_pipe() const { return stdin_fd_ >= 0; }
  // Writes everything, retrying interrupted and partial writes. A child that has gone away is an
  // error (EPIPE), never a SIGPIPE for this process.
  qx_remote_protocol::Status write_stdin(std::span<const char> bytes);
  void close_stdin();
  // Reads standard output to its end. The returned buffer is the only copy (growth wipes what it
  // leaves behind), so a caller reading a secret can wipe it.
  qx_remote_protocol::Result<std::string> read_stdout();
  // Waits for the child; returns its exit status, or -1 when a signal ended it.
  qx_remote_protocol::Result<int> wait();

 private:
  ChildProcess(int pid, int stdin_fd, int stdout_fd)
      : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

}  // namespace qx_remote_client_core::store
