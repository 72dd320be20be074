#include "client_core/store/identity_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "client_core/store/private_permissions.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;

namespace {

Status write_durably(const std::filesystem::path& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno("cannot create " + path.string(), errno));
  auto fail_closing = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(step + path.string(), error));
  };
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_closing("cannot write ");
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return fail_closing("cannot flush ");
  if (::close(fd) != 0) return std::unexpected(Error::from_errno("cannot close " + path.string(), errno));
  return {};
}

// Both roles of the program may save at once (a legacy file is migrated by whichever loads it
// first). They share one temporary file name, so without this one could rename the other's file
// away between its write and its rename, and report a failure for a save that took effect.
std::mutex temporary_file_mutex;

}  // namespace

Status write_identity_marker(const std::filesystem::path& path) {
  const auto temporary = std::filesystem::path(path).replace_extension("tmp");
  const std::lock_guard lock(temporary_file_mutex);
  if (auto written = write_durably(temporary, identity_marker); !written) return written;
  if (auto restricted = set_private_permissions(temporary); !restricted) {
    return qx_remote_protocol::fail("cannot restrict temporary identity permissions at " + temporary.string(),
                                    std::move(restricted.error()));
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    return std::unexpected(
        Error("cannot atomically replace identity " + path.string() + " with " + temporary.string(), error));
  }
  if (auto restricted = set_private_permissions(path); !restricted) {
    return qx_remote_protocol::fail("cannot restrict identity permissions at " + path.string(),
                                    std::move(restricted.error()));
  }
  return {};
}

}  // namespace qx_remote_client_core::store
