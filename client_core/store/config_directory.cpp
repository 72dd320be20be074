/*
 * Picks the configuration directory from the environment alone, trying XDG_CONFIG_HOME before
 * HOME.
 */
#include "client_core/store/config_directory.hpp"

#include <cstdlib>

namespace qx_remote_client_core::store {

qx_remote_protocol::Result<std::filesystem::path> config_directory() {
  if (const char* config_home = std::getenv("XDG_CONFIG_HOME"))
    return std::filesystem::path(config_home) / "qx_remote";
  // A HOME of /home/user gives /home/user/.config/qx_remote.
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".config" / "qx_remote";
  return qx_remote_protocol::fail("neither XDG_CONFIG_HOME nor HOME is available");
}

}  // namespace qx_remote_client_core::store
