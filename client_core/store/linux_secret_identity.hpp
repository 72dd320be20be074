#pragma once

#include <filesystem>
#include <string>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// The identity key of an identity file: lowercase hex SHA-256 of its absolute path, made absolute
// lexically (no symbolic links resolved, the file need not exist). One file, however it is
// spelled, maps to one keyring item; two files map to two.
qx_remote_protocol::Result<std::string> linux_secret_identity(const std::filesystem::path& path);

}  // namespace qx_remote_client_core::store
