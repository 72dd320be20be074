/*
 * Formats the server's events as text or JSON lines and writes them to standard output, or to
 * standard error for log_error. The format and instance id are plain globals read without a lock,
 * so set_log_format must run before other threads log. Each log function branches on the format:
 * JSON goes through write_json, which adds time, level and instance, and both ways end in
 * write_line.
 */
#include "control_plane/request_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "control_plane/rfc3339.hpp"

namespace qx_remote_control_plane {

namespace {

LogFormat format = LogFormat::Text;
std::string instance;
std::atomic<std::uint64_t> requests{0};

// Request paths come from outside: keep the log one line per event whatever they hold.
std::string printable(std::string_view text) {
  // Cut first, so a long path adds at most 256 bytes to the line. Spaces become '?' too, which
  // keeps the key=value fields apart.
  std::string clean(text.substr(0, 256));
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return clean;
}

void write_line(std::FILE* stream, const std::string& line) {
  // One write per line keeps lines of concurrent threads whole.
  std::fwrite(line.data(), 1, line.size(), stream);
  // Without the flush, a line sent to a pipe or file could sit in the buffer until later output
  // pushed it out.
  std::fflush(stream);
}

// "2026-12-16T06:04:05.123Z"
std::string now_text() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string text = format_rfc3339(milliseconds / 1000);
  // Adding 1000 keeps the leading zeros: 5 ms gives "1005", and dropping the first character
  // leaves "005".
  const std::string fraction = std::to_string(1000 + milliseconds % 1000);  // "1" and three digits
  text.insert(text.size() - 1, "." + fraction.substr(1));
  return text;
}

void write_json(std::FILE* stream, const char* level, nlohmann::json fields) {
  fields["time"] = now_text();
  fields["level"] = level;
  fields["instance"] = instance;
  // Indent -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8
  // where dump would otherwise throw.
  write_line(stream, fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace

void set_log_format(LogFormat chosen, std::string instance_id) {
  format = chosen;
  instance = std::move(instance_id);
}

void log_request(std::string_view method, std::string_view path, std::string_view route, int status,
                 double milliseconds, std::string_view device_id) {
  char request_id[24];
  // The atomic increment gives concurrent requests different numbers; the first becomes
  // 0000000000000001, and the count starts again with the process.
  std::snprintf(request_id, sizeof request_id, "%016llx", static_cast<unsigned long long>(++requests));
  if (format == LogFormat::Json) {
    nlohmann::json fields{{"request_id", request_id}, {"method", printable(method)},
                          {"path", printable(path)},  {"route", route},
                          {"status", status},         {"latency_ms", milliseconds}};
    if (!device_id.empty()) fields["device_id"] = printable(device_id);
    write_json(stdout, status >= 500 ? "error" : "info", std::move(fields));
    return;
  }
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", milliseconds);
  std::string line = "request method=" + printable(method) + " path=" + printable(path) +
                     " status=" + std::to_string(status) + " ms=" + duration;
  if (!device_id.empty()) line += " device=" + printable(device_id);
  write_line(stdout, line + "\n");
}

void log_authentication_failure(std::string_view what, std::string_view reason) {
  if (format == LogFormat::Json) {
    write_json(stdout, "warning",
               {{"event", "authentication_failed"}, {"path", printable(what)}, {"reason", reason}});
    return;
  }
  write_line(stdout,
             "authentication_failed path=" + printable(what) + " reason=" + std::string(reason) + "\n");
}

void log_line(std::string_view text) {
  if (format == LogFormat::Json) {
    write_json(stdout, "info", {{"message", text}});
    return;
  }
  write_line(stdout, std::string(text) + "\n");
}

void log_error(std::string_view name, std::string_view message) {
  if (format == LogFormat::Json) {
    write_json(stderr, "error", {{"event", name}, {"message", message}});
    return;
  }
  write_line(stderr, std::string(name) + "=" + std::string(message) + "\n");
}

}  // namespace qx_remote_control_plane
