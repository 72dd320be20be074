#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// The desktop Secret Service, reached through the secret-tool command (libsecret-tools). Each call
// blocks until the command ends. An item is addressed by the attributes service=qx_remote and
// identity=<identity key>.

// The stored secret exactly as secret-tool printed it (the caller wipes it). An unsuccessful exit
// or empty output, as with a locked keyring or no Secret Service, is the "unavailable" error.
qx_remote_protocol::Result<std::string> secret_tool_lookup(const std::string& identity_key);

// Creates or replaces the item with the given secret text, written to secret-tool's standard input.
qx_remote_protocol::Status secret_tool_store(const std::string& identity_key, std::string_view secret);

}  // namespace qx_remote_client_core::store
