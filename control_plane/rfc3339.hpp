#pragma once

#include <cstdint>
#include <string>

namespace qx_remote_control_plane {

// Seconds since the Unix epoch as RFC 3339 UTC text, e.g. "2026-12-15T03:40:00Z".
std::string format_rfc3339(std::int64_t unix_seconds);

}  // namespace qx_remote_control_plane
