#pragma once

#include <filesystem>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// Writes all of `bytes` to the descriptor, retrying interrupted and partial writes. `path` names
// the file in the error.
qx_remote_protocol::Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// Creates or truncates the file at `path` (owner-only when created), writes `contents` and
// flushes it to stable storage before it returns.
qx_remote_protocol::Status write_durably(const std::filesystem::path& path, std::string_view contents);

}  // namespace qx_remote_client_core::store
