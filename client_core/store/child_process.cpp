/*
 * Runs a helper program with posix_spawnp and exchanges bytes with it through pipes. spawn
 * connects the three standard streams and hands our pipe ends and the pid to a ChildProcess, which
 * owns them from then on. A caller writes the input, closes it, reads the output and then waits.
 * The value -1 marks a descriptor or pid that is not held, which is what moving, closing and
 * destroying rely on.
 */
#include "client_core/store/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "client_core/store/read_to_end.hpp"
#include "client_core/store/write_to_pipe.hpp"

extern char** environ;

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Resetting to -1 makes a second call do nothing, so no path closes a number that the system has
// since given to another file.
void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attribute objects so that every exit path destroys them.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, Input input, Output output) {
  int stdin_pipe[2] = {-1, -1};
  int stdout_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&stdin_pipe[0], &stdin_pipe[1], &stdout_pipe[0], &stdout_pipe[1]}) close_if_open(*fd);
  };
  if (input == Input::Pipe && ::pipe2(stdin_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(Error::from_errno("cannot create pipe", errno));
  }
  if (output == Output::Capture && ::pipe2(stdout_pipe, O_CLOEXEC) != 0) {
    // Closing the pipes may overwrite errno, so the cause is kept first.
    const int error = errno;
    close_all();
    return std::unexpected(Error::from_errno("cannot create pipe", error));
  }

  SpawnActions spawn;
  if (input == Input::Pipe) {
    // The pipe ends are close-on-exec, but the copy that dup2 makes is not, so the child keeps
    // just its standard stream.
    posix_spawn_file_actions_adddup2(&spawn.actions, stdin_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (output == Output::Capture) {
    posix_spawn_file_actions_adddup2(&spawn.actions, stdout_pipe[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours (sockets, key files, the other pipe ends) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number and does not report through errno.
  const int spawn_error = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
  // The child's ends are closed whether or not it started. If we kept the write end of its output
  // open, read_stdout would never reach the end.
  close_if_open(stdin_pipe[0]);
  close_if_open(stdout_pipe[1]);
  if (spawn_error != 0) {
    close_all();
    return std::unexpected(Error::from_errno("cannot start " + argv.front(), spawn_error));
  }
  return ChildProcess(pid, stdin_pipe[1], stdout_pipe[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)) {}

ChildProcess::~ChildProcess() {
  close_if_open(stdin_fd_);
  close_if_open(stdout_fd_);
  // Blocks until the child exits; without it the child would remain a zombie.
  if (pid_ > 0) (void)wait();
}

Status ChildProcess::write_stdin(std::span<const char> bytes) {
  return write_to_pipe(stdin_fd_, bytes);
}

void ChildProcess::close_stdin() {
  close_if_open(stdin_fd_);
}

Result<std::string> ChildProcess::read_stdout() {
  auto text = read_to_end(stdout_fd_);
  close_if_open(stdout_fd_);
  if (!text) return std::unexpected(Error("cannot read from child process", text.error()));
  return std::move(*text);
}

// When output is captured, read it before waiting: a child blocked on a full pipe does not exit.
Result<int> ChildProcess::wait() {
  // A child that reads its input to the end would wait forever while this pipe stayed open.
  close_stdin();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno("cannot wait for child process", errno));
  }
  // The pid is free for reuse once reaped, so the destructor must not wait for it again.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qx_remote_client_core::store
