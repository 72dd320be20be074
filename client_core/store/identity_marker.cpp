#include "client_core/store/identity_marker.hpp"

#include <mutex>

#include "client_core/store/durable_write.hpp"
#include "client_core/store/private_permissions.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;

namespace {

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
