/*
 * Sends a byte span through a descriptor in a loop, with the thread's signal mask changed first
 * and put back on the single way out.
 */
#include "client_core/store/write_to_pipe.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qx_remote_client_core::store {

qx_remote_protocol::Status write_to_pipe(int fd, std::span<const char> bytes) {
  // SIGPIPE stays blocked for this thread during the write; one it raised is consumed, unless one
  // was already pending before.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t earlier_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &earlier_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  qx_remote_protocol::Status outcome;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because sigtimedwait below can overwrite errno.
      const int error = errno;
      // The blocked SIGPIPE is still pending here and has to be taken before the old mask returns,
      // or it would be delivered then.
      if (error == EPIPE && !already_pending) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      outcome =
          std::unexpected(qx_remote_protocol::Error::from_errno("cannot write to child process", error));
      break;
    }
    // After 3 of 10 bytes, the last 7 go to the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  pthread_sigmask(SIG_SETMASK, &earlier_mask, nullptr);
  return outcome;
}

}  // namespace qx_remote_client_core::store
