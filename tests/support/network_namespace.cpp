#include "tests/support/network_namespace.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

namespace {

std::string run_all(const std::vector<std::vector<std::string>>& commands) {
  const SpawnedProcess::Environment environment = {{"PATH", inherited_path()}};
  for (const auto& command : commands) {
    const Completed done = run_to_completion(command, environment);
    if (done.status != 0) return "command failed: " + command[1] + " " + command[2] + ": " + done.err;
  }
  return {};
}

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
  return run_all(commands);
}

constexpr const char* private_devices[] = {"lo", "qxtest0", "qxtest1"};

// Without the drop action of the traffic-control classifiers (a kernel module that containers often
// lack), the packets that the u32 matches select are sorted into a class whose queue holds no byte.
std::string drop_matching(const std::vector<std::string>& ipv4_match,
                          const std::vector<std::string>& ipv6_match) {
  std::vector<std::vector<std::string>> commands;
  for (const std::string device : private_devices) {
    std::vector<std::vector<std::string>> per_device = {
        {"tc", "qdisc", "add", "dev", device, "root", "handle", "1:", "htb", "default", "10", "r2q",
         "100000"},
        {"tc", "class", "add", "dev", device, "parent", "1:", "classid", "1:10", "htb", "rate", "10gbit"},
        {"tc", "class", "add", "dev", device, "parent", "1:", "classid", "1:20", "htb", "rate", "10gbit"},
        {"tc", "qdisc", "add", "dev", device, "parent", "1:20", "handle", "20:", "bfifo", "limit", "0"},
        {"tc", "filter", "add", "dev", device, "parent", "1:", "protocol", "ip", "prio", "1", "u32"},
        {"tc", "filter", "add", "dev", device, "parent", "1:", "protocol", "ipv6", "prio", "2", "u32"},
    };
    per_device[4].insert(per_device[4].end(), ipv4_match.begin(), ipv4_match.end());
    per_device[5].insert(per_device[5].end(), ipv6_match.begin(), ipv6_match.end());
    for (auto* filter : {&per_device[4], &per_device[5]}) filter->insert(filter->end(), {"flowid", "1:20"});
    commands.insert(commands.end(), per_device.begin(), per_device.end());
  }
  return run_all(commands);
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

std::string block_udp_in_private_network() {
  return drop_matching({"match", "ip", "protocol", "17", "0xff"}, {"match", "ip6", "protocol", "17", "0xff"});
}

std::string drop_dtls_data_in_private_network() {
  // The first byte of the UDP payload is the DTLS record's content type, 23 for application data;
  // the offsets count from the IP header (20 bytes for IPv4 without options, 40 for IPv6) plus the
  // 8 of UDP.
  return drop_matching({"match", "ip", "protocol", "17", "0xff", "match", "u8", "0x17", "0xff", "at", "28"},
                       {"match", "ip6", "protocol", "17", "0xff", "match", "u8", "0x17", "0xff", "at", "48"});
}

std::string clear_private_network_filters() {
  std::vector<std::vector<std::string>> commands;
  for (const std::string device : private_devices)
    commands.push_back({"tc", "qdisc", "del", "dev", device, "root"});
  return run_all(commands);
}

}  // namespace qx_remote_test
