#pragma once

#include <filesystem>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// Owner read and write only (0600). The error is the operating system's.
qx_remote_protocol::Status set_private_permissions(const std::filesystem::path& path);

}  // namespace qx_remote_client_core::store
