#pragma once

#include <span>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// Writes everything to a pipe, retrying interrupted and partial writes. A reader that has gone away
// is an error (EPIPE), never a SIGPIPE that would end this process.
qx_remote_protocol::Status write_to_pipe(int fd, std::span<const char> bytes);

}  // namespace qx_remote_client_core::store
