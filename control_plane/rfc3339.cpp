/*
 * Converts between epoch seconds and UTC text through the C time functions; when parsing, the
 * input's length chooses the pattern.
 */
#include "control_plane/rfc3339.hpp"

#include <ctime>

namespace qx_remote_control_plane {

std::string format_rfc3339(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  std::tm parts{};
  const std::string copy(text);
  const char* end = nullptr;
  if (copy.size() == 10) {
    end = ::strptime(copy.c_str(), "%Y-%m-%d", &parts);
  } else if (copy.size() == 20) {
    end = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  }
  // Null covers other lengths and failed parses; the second test refuses trailing text.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  return static_cast<std::int64_t>(::timegm(&parts));
}

}  // namespace qx_remote_control_plane
