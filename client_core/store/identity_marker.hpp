#pragma once

#include <filesystem>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// The whole contents of an identity file whose record lives in the Secret Service.
inline constexpr std::string_view identity_marker = "QX_REMOTE_SECRET_SERVICE_V1\n";

// Replaces the file at `path` atomically with the marker: written to `path` with the extension
// "tmp", flushed to stable storage, restricted to the owner, then renamed over `path`.
qx_remote_protocol::Status write_identity_marker(const std::filesystem::path& path);

}  // namespace qx_remote_client_core::store
