#pragma once

#include <string>
#include <string_view>

namespace qx_remote_client_core::api {

// An identifier received from the control plane, made safe to place into a request path as one
// segment: everything but unreserved characters is percent-encoded, and a "." or ".." segment
// is written with encoded dots, so no answer can steer a signed request to another path.
std::string path_segment(std::string_view identifier);

}  // namespace qx_remote_client_core::api
