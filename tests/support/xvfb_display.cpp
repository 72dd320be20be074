/*
 * Starts an Xvfb process and learns its display number through a pipe, so the constructor returns
 * only once a number was read or the attempt was given up. A positive pid_ stands for a child
 * still to be ended, and the destructor acts on that alone, reaping the child after the signal.
 */
#include "tests/support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace qx_remote_test {

XvfbDisplay::XvfbDisplay(const std::string& screen_geometry, const std::vector<std::string>& more_arguments) {
  // Xvfb writes the display number it chose to the descriptor given by -displayfd.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  const std::string fd_text = std::to_string(pipe_fds[1]);
  std::vector<std::string> argv = {"Xvfb",     "-displayfd",    fd_text,     "-screen",
                                   "0",        screen_geometry, "-nolisten", "tcp",
                                   "-noreset", "+extension",    "RANDR"};
  argv.insert(argv.end(), more_arguments.begin(), more_arguments.end());
  std::vector<char*> args;
  for (auto& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return;
  }
  pid_ = pid;

  std::string number;
  // The parent's write end is closed by now, so a server that exits early ends the loop with end
  // of file. A silent one ends it after 10 seconds without a byte. Reading "17" and a newline
  // gives "17".
  pollfd wait_for{pipe_fds[0], POLLIN, 0};
  char byte = 0;
  while (::poll(&wait_for, 1, 10000) > 0 && ::read(pipe_fds[0], &byte, 1) == 1 && byte != '\n')
    number += byte;
  ::close(pipe_fds[0]);
  // The child is reaped here and pid_ reset, so the destructor does not signal a process id that
  // is no longer ours.
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace qx_remote_test
