/*
 * Replaces the whole mode of an existing path rather than adding bits to it, so group, other and
 * execute permissions go away; failure comes back as a Status.
 */
#include "client_core/store/private_permissions.hpp"

namespace qx_remote_client_core::store {

qx_remote_protocol::Status set_private_permissions(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
  if (error) return qx_remote_protocol::fail(error.message());
  return {};
}

}  // namespace qx_remote_client_core::store
