#include "tests/support/network_namespace.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

namespace {

std::string set_up_links() {
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "qxtest0", "type", "veth", "peer", "name", "qxtest1"},
      {"ip", "addr", "add", std::string(first_test_address) + "/15", "dev", "qxtest0"},
      {"ip", "addr", "add", std::string(second_test_address) + "/15", "dev", "qxtest1"},
      {"ip", "-6", "addr", "add", "fd00::1/64", "dev", "qxtest0", "nodad"},
      {"ip", "-6", "addr", "add", "fd00::2/64", "dev", "qxtest1", "nodad"},
      {"ip", "link", "set", "qxtest0", "up"},
      {"ip", "link", "set", "qxtest1", "up"},
      {"ip", "route", "add", "default", "dev", "qxtest0"},
      {"ip", "-6", "route", "add", "default", "dev", "qxtest0"},
  };
  const SpawnedProcess::Environment environment = {{"PATH", inherited_path()}};
  for (const auto& command : commands) {
    const Completed done = run_to_completion(command, environment);
    if (done.status != 0) return "command failed: " + command[1] + " " + command[2] + ": " + done.err;
  }
  return {};
}

}  // namespace

std::string enter_private_network() {
  static const std::string outcome = []() -> std::string {
    if (geteuid() != 0) return "a private network namespace needs root";
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare failed: ") + std::strerror(errno);
    return set_up_links();
  }();
  return outcome;
}

}  // namespace qx_remote_test
