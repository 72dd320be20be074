#include "client_core/store/linux_secret_identity.hpp"

#include "protocol/hashing.hpp"

namespace qx_remote_client_core::store {

namespace {

// "." components and repeated separators never change which file a path names, so they are
// dropped; ".." is kept because a symbolic link may stand before it.
std::filesystem::path without_current_directory_steps(const std::filesystem::path& path) {
  std::filesystem::path result;
  for (const auto& component : path) {
    if (component == "." || component.empty()) continue;
    result /= component;
  }
  return result;
}

}  // namespace

qx_remote_protocol::Result<std::string> linux_secret_identity(const std::filesystem::path& path) {
  const std::string message = "cannot resolve identity path " + path.string();
  if (path.empty()) return qx_remote_protocol::fail(message);
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(qx_remote_protocol::Error(message, error));
  return qx_remote_protocol::sha256_hex(without_current_directory_steps(absolute).native());
}

}  // namespace qx_remote_client_core::store
