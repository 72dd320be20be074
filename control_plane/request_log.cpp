#include "control_plane/request_log.hpp"

#include <cstdio>
#include <string>

namespace qx_remote_control_plane {

namespace {

// Request paths come from outside: keep the log one line per event whatever they hold.
std::string printable(std::string_view text) {
  std::string clean(text.substr(0, 256));
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return clean;
}

void write_line(const std::string& line) {
  // One write per line keeps lines of concurrent threads whole.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void log_request(std::string_view method, std::string_view path, int status, double milliseconds,
                 std::string_view device_id) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", milliseconds);
  std::string line = "request method=" + printable(method) + " path=" + printable(path) +
                     " status=" + std::to_string(status) + " ms=" + duration;
  if (!device_id.empty()) line += " device=" + printable(device_id);
  write_line(line + "\n");
}

void log_authentication_failure(std::string_view what, std::string_view reason) {
  write_line("authentication_failed path=" + printable(what) + " reason=" + std::string(reason) + "\n");
}

void log_line(std::string_view text) {
  write_line(std::string(text) + "\n");
}

}  // namespace qx_remote_control_plane
