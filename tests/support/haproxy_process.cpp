/*
 * Runs a real haproxy on a free loopback port in front of the given instance ports. The shipped
 * configuration is read, its marked server lists are rewritten, and the result goes to a temporary
 * directory that the process is started from. The constructor returns once the port answers as
 * healthy, or else leaves the process output in failure_.
 */
#include "tests/support/haproxy_process.hpp"

#include "tests/support/loopback_http.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace qx_remote_test {

namespace {
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr std::string_view kBegin = "# instances begin";
constexpr std::string_view kEnd = "# instances end";
}  // namespace

std::string haproxy_configuration(const std::string& shipped,
                                  const std::vector<std::uint16_t>& instance_ports) {
  std::string servers;
  for (std::size_t i = 0; i < instance_ports.size(); ++i) {
    servers += "  server cp" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(instance_ports[i]) +
               " check\n";
  }
  std::string text = shipped;
  // The begin marker survives the replacement, so the search resumes one character past it to
  // reach the next block.
  for (std::size_t begin = text.find(kBegin); begin != std::string::npos;
       begin = text.find(kBegin, begin + 1)) {
    const std::size_t from = text.find('\n', begin) + 1;
    const std::size_t to = text.find(kEnd, from);
    if (to == std::string::npos) break;
    // The replaced range stops after the last newline before the end marker, which keeps that line
    // and its indentation. With markers on adjacent lines the range is empty and this only
    // inserts.
    text.replace(from, text.rfind('\n', to) + 1 - from, servers);
  }
  return text;
}

HaproxyProcess::HaproxyProcess(const std::vector<std::uint16_t>& instance_ports) {
  std::ifstream shipped(QX_HAPROXY_CONFIGURATION);
  std::stringstream text;
  text << shipped.rdbuf();
  const auto configuration = directory_.path() / "haproxy.cfg";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // haproxy reads it.
  std::ofstream(configuration) << haproxy_configuration(text.str(), instance_ports);
  port_ = free_loopback_port();
  // -db: stay in the foreground, so that the process id we hold is HAProxy's own.
  process_ = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"haproxy", "-db", "-f", configuration.string()},
      SpawnedProcess::Environment{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                  {"QX_BIND", "127.0.0.1:" + std::to_string(port_)}});
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (loopback_healthy(port_)) return;
    // Doubles as the pause between health probes and ends the wait early if haproxy exits.
    if (process_->wait_for_exit(std::chrono::milliseconds(100))) break;
  }
  failure_ = "haproxy did not start: " + process_->standard_output() + process_->standard_error();
}

HaproxyProcess::~HaproxyProcess() {
  process_->kill();
}

}  // namespace qx_remote_test
