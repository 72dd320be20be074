#pragma once

#include <filesystem>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// This user's qx_remote configuration directory: XDG_CONFIG_HOME/qx_remote, or
// HOME/.config/qx_remote. An empty XDG_CONFIG_HOME counts as set (a directory relative to the
// working directory). Touches nothing on disk.
qx_remote_protocol::Result<std::filesystem::path> config_directory();

}  // namespace qx_remote_client_core::store
