#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// Seconds since the Unix epoch as RFC 3339 UTC text, e.g. "2026-12-15T03:40:00Z".
std::string format_rfc3339(std::int64_t unix_seconds);

// Reads "2026-12-15T03:40:00Z" or a date alone, "2026-12-15" (its midnight, UTC); nothing for
// anything else.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace qx_remote_control_plane
