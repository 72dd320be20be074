#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace qx_remote_client_core::store {

// Reads a descriptor to its end. When the buffer has to grow, the old allocation is wiped before
// it is released, so the returned buffer is the only copy of what was read (the caller wipes it).
std::expected<std::string, std::error_code> read_to_end(int fd);

}  // namespace qx_remote_client_core::store
