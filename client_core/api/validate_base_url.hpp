#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

// Checks one configured control-plane origin and returns it as stored: trimmed, without trailing
// slashes, otherwise exactly as written. HTTPS is required except for plain HTTP to a loopback
// host; credentials, a path, a query or a fragment are refused.
qx_remote_protocol::Result<std::string> validate_base_url(std::string_view text);

}  // namespace qx_remote_client_core::api
