#pragma once

#include <string_view>

namespace qx_remote_client_core::api {

// The public web root certification authorities as one PEM bundle, compiled in from Debian's
// ca-certificates at build time. The only TLS trust anchors of control-plane connections.
std::string_view built_in_root_certificates();

}  // namespace qx_remote_client_core::api
