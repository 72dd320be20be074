/*
 * Writes a file by opening, writing, syncing and closing it in that order, and reports the first
 * step that fails.
 */
#include "client_core/store/durable_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;

Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno("cannot write " + path.string(), errno));
    }
    // If 4096 of 10000 bytes were taken, the next round starts at the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_durably(const std::filesystem::path& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno("cannot create " + path.string(), errno));
  if (auto written = write_all(fd, contents, path); !written) {
    ::close(fd);
    return written;
  }
  if (::fsync(fd) != 0) {
    // close may overwrite errno, so the reason for the failed flush is kept first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno("cannot flush " + path.string(), error));
  }
  // close can still report a write error. It is not retried, because Linux releases the descriptor
  // even then.
  if (::close(fd) != 0) return std::unexpected(Error::from_errno("cannot close " + path.string(), errno));
  return {};
}

}  // namespace qx_remote_client_core::store
